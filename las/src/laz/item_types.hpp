#pragma once
// Item type codes of the LASzip VLR.
#include <cstdint>

namespace las::laz::item_type {
inline constexpr uint16_t byte = 0;
inline constexpr uint16_t point10 = 6;
inline constexpr uint16_t gps_time = 7;
inline constexpr uint16_t rgb12 = 8;
inline constexpr uint16_t wavepacket13 = 9;
inline constexpr uint16_t point14 = 10;
inline constexpr uint16_t rgb14 = 11;
inline constexpr uint16_t rgbnir14 = 12;
inline constexpr uint16_t wavepacket14 = 13;
inline constexpr uint16_t byte14 = 14;

// Codes 1-5 once named fixed-width attributes that no compressor ever coded.
inline constexpr bool is_known(uint16_t type) { return type == byte || (type >= point10 && type <= byte14); }
}  // namespace las::laz::item_type
