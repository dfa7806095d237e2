#pragma once
// Little-endian fields of raw LAS records. Records are byte arrays with no alignment,
// so every access goes through memcpy, which compiles to a plain load or store.
#include <bit>
#include <cstdint>
#include <cstring>

namespace las::laz::pointwise {

static_assert(std::endian::native == std::endian::little, "records are read in place as little-endian");

template <typename T>
inline T load(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T>
inline void store(uint8_t* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

}  // namespace las::laz::pointwise
