#include "laz/laz_error.hpp"

#include "laz/item_types.hpp"

namespace las::laz {

std::string item_name(uint16_t type) {
    switch (type) {
        case item_type::byte: return "Byte";
        case item_type::point10: return "Point10";
        case item_type::gps_time: return "GpsTime";
        case item_type::rgb12: return "Rgb12";
        case item_type::wavepacket13: return "WavePacket13";
        case item_type::point14: return "Point14";
        case item_type::rgb14: return "Rgb14";
        case item_type::rgbnir14: return "RgbNir14";
        case item_type::wavepacket14: return "WavePacket14";
        case item_type::byte14: return "Byte14";
        default: return "Unknown(" + std::to_string(type) + ")";
    }
}

}  // namespace las::laz
