#pragma once
// A record codec statically composed of item codecs, each at its fixed byte offset in
// the record. The composition is chosen once per chunk, so the per-point loop calls
// concrete, inlinable member functions only.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "../arithmetic_decoder.hpp"
#include "../arithmetic_encoder.hpp"

namespace las::laz::pointwise {

// Builds an item codec from the first record's bytes; only variable-size items
// (extra bytes) take their size.
template <typename Item>
Item make_item(const uint8_t* first, uint32_t size) {
    if constexpr (std::is_constructible_v<Item, const uint8_t*, uint32_t>) return Item(first, size);
    else return Item(first);
}

template <typename... Items>
class Composite {
public:
    static constexpr size_t count = sizeof...(Items);

    // `first` is the chunk's first record; `sizes` the byte size of each item in order.
    Composite(const uint8_t* first, const uint32_t (&sizes)[count])
        : Composite(first, sizes, std::index_sequence_for<Items...>{}) {}

    // Always inlined, as are the decoding steps of the version 2 items: the per-point
    // loop's coder then never leaves the loop's frame, so its state stays in registers
    // instead of being stored and reloaded around every model update (8 % fewer
    // instructions and 6-9 % less time for formats 1 and 3).
    [[gnu::always_inline]] void decode(ArithmeticDecoder& dec, uint8_t* record) {
        decode_each(dec, record, std::index_sequence_for<Items...>{});
    }
    [[gnu::always_inline]] void encode(ArithmeticEncoder& enc, const uint8_t* record) {
        encode_each(enc, record, std::index_sequence_for<Items...>{});
    }

private:
    template <size_t... I>
    Composite(const uint8_t* first, const uint32_t (&sizes)[count], std::index_sequence<I...>)
        : offsets_{offset_of(sizes, I)...}, items_(make_item<Items>(first + offset_of(sizes, I), sizes[I])...) {}

    static uint32_t offset_of(const uint32_t (&sizes)[count], size_t index) {
        uint32_t offset = 0;
        for (size_t i = 0; i < index; ++i) offset += sizes[i];
        return offset;
    }

    template <size_t... I>
    [[gnu::always_inline]] void decode_each(ArithmeticDecoder& dec, uint8_t* record, std::index_sequence<I...>) {
        (std::get<I>(items_).decode(dec, record + offsets_[I]), ...);
    }
    template <size_t... I>
    [[gnu::always_inline]] void encode_each(ArithmeticEncoder& enc, const uint8_t* record, std::index_sequence<I...>) {
        (std::get<I>(items_).encode(enc, record + offsets_[I]), ...);
    }

    uint32_t offsets_[count];
    std::tuple<Items...> items_;
};

}  // namespace las::laz::pointwise
