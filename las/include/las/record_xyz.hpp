#pragma once
// x, y and z of a raw LAS record: the first 12 bytes of every point format, three
// little-endian 32-bit integers, scaled by the file's transforms. Always inlined because
// the per-point filters and the writer's accounting run it once per point: left to the
// compiler, the chunk filter called it (0.6 % of a small COPC query's instructions).
#include <bit>
#include <cstdint>
#include <cstring>

#include "las/header.hpp"

namespace las {

static_assert(std::endian::native == std::endian::little, "raw LAS records are read in place");

// Always inlined: left to the compiler, the writer's accounting called it per point.
[[gnu::always_inline]] inline Vector3 scaled_xyz(const uint8_t* record, const Transforms& transforms) noexcept {
    int32_t stored[3];
    std::memcpy(stored, record, sizeof stored);
    return {transforms.x.apply(stored[0]), transforms.y.apply(stored[1]), transforms.z.apply(stored[2])};
}

}  // namespace las
