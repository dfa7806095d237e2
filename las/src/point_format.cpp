#include "las/point_format.hpp"

namespace las {

Result<PointFormat> PointFormat::from_number(uint8_t number) {
    PointFormat format;
    switch (number) {
        case 0: break;
        case 1: format.has_gps_time = true; break;
        case 2: format.has_color = true; break;
        case 3: format.has_gps_time = format.has_color = true; break;
        case 4: format.has_gps_time = format.has_waveform = true; break;
        case 5: format.has_gps_time = format.has_color = format.has_waveform = true; break;
        case 6: format.is_extended = format.has_gps_time = true; break;
        case 7: format.is_extended = format.has_gps_time = format.has_color = true; break;
        case 8: format.is_extended = format.has_gps_time = format.has_color = format.has_nir = true; break;
        case 9: format.is_extended = format.has_gps_time = format.has_waveform = true; break;
        case 10:
            format.is_extended = format.has_gps_time = format.has_color = format.has_nir = true;
            format.has_waveform = true;
            break;
        default:
            return fail(Error{ErrorKind::Format, "invalid format number: " + std::to_string(number)});
    }
    return format;
}

std::optional<uint8_t> PointFormat::number() const {
    if (is_extended) {
        if (!has_gps_time || (has_nir && !has_color)) return std::nullopt;
        if (has_color && !has_nir) return has_waveform ? std::nullopt : std::optional<uint8_t>(7);
        if (has_color) return has_waveform ? 10 : 8;
        return has_waveform ? 9 : 6;
    }
    if (has_nir) return std::nullopt;
    if (has_waveform) {
        if (!has_gps_time) return std::nullopt;
        return has_color ? 5 : 4;
    }
    return static_cast<uint8_t>((has_gps_time ? 1 : 0) + (has_color ? 2 : 0));
}

uint16_t PointFormat::base_record_length() const {
    return static_cast<uint16_t>(20 + (is_extended ? 2 : 0) + (has_gps_time ? 8 : 0) + (has_color ? 6 : 0) +
                                 (has_nir ? 2 : 0) + (has_waveform ? 29 : 0));
}

std::string to_string(const PointFormat& format) {
    auto number = format.number();
    return "point format " + (number ? std::to_string(*number) : std::string("?"));
}

std::string debug_string(const PointFormat& format) {
    auto flag = [](bool value) { return value ? "true" : "false"; };
    return std::string("PointFormat { has_gps_time: ") + flag(format.has_gps_time) +
           ", has_color: " + flag(format.has_color) + ", is_extended: " + flag(format.is_extended) +
           ", has_waveform: " + flag(format.has_waveform) + ", has_nir: " + flag(format.has_nir) +
           ", extra_bytes: " + std::to_string(format.extra_bytes) +
           ", is_compressed: " + flag(format.is_compressed) + " }";
}

}  // namespace las
