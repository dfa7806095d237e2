#pragma once
// The canonical item lists (version 2 items in record order: point10, then GPS time,
// RGB, wave packet and extra bytes as the format has them) as composite codecs, one
// type per combination. The decoding and the encoding loops each instantiate them
// with their own item codecs.
#include <cstddef>
#include <cstdint>

#include "composite.hpp"

namespace las::laz::pointwise {

template <typename List, bool Add, typename T>
struct append_if {
    using type = List;
};
template <typename... Ts, typename T>
struct append_if<Composite<Ts...>, true, T> {
    using type = Composite<Ts..., T>;
};
template <typename List, bool Add, typename T>
using append_if_t = typename append_if<List, Add, T>::type;

template <bool Gps, bool Rgb, bool Wave, bool Bytes, typename P, typename G, typename R, typename W, typename B>
using canonical_t =
    append_if_t<append_if_t<append_if_t<append_if_t<Composite<P>, Gps, G>, Rgb, R>, Wave, W>, Bytes, B>;

template <bool Gps, bool Rgb, bool Wave, bool Bytes, size_t N>
void canonical_sizes(uint32_t extra_bytes, uint32_t (&sizes)[N]) {
    size_t i = 0;
    sizes[i++] = 20;
    if constexpr (Gps) sizes[i++] = 8;
    if constexpr (Rgb) sizes[i++] = 6;
    if constexpr (Wave) sizes[i++] = 29;
    if constexpr (Bytes) sizes[i++] = extra_bytes;
}

// The index of a combination in tables of 16 instantiations.
constexpr size_t variant_index(bool gps, bool rgb, bool wave, bool bytes) {
    return (gps ? 8u : 0u) | (rgb ? 4u : 0u) | (wave ? 2u : 0u) | (bytes ? 1u : 0u);
}

}  // namespace las::laz::pointwise
