#pragma once
// The 30-byte core of a point record of formats 6-10, unpacked into the fields the
// layered Point14 codec predicts one by one.
#include <cstdint>
#include <cstring>

namespace las::laz {

inline constexpr uint32_t point14_size = 30;

struct Point14 {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    uint16_t intensity = 0;
    uint8_t return_number = 0;      // 4 bits
    uint8_t number_of_returns = 0;  // 4 bits
    uint8_t class_flags = 0;        // synthetic, key-point, withheld, overlap (4 bits)
    uint8_t scanner_channel = 0;    // 2 bits
    uint8_t scan_direction = 0;     // 1 bit
    uint8_t edge_of_flight_line = 0;  // 1 bit
    uint8_t classification = 0;
    uint8_t user_data = 0;
    int16_t scan_angle = 0;
    uint16_t point_source_id = 0;
    uint64_t gps_time = 0;  // the double's bit pattern: the codec works on its integer form
    // Whether this point's GPS time differed from the one before it in its channel;
    // a context for the next point, never stored in the record.
    bool gps_time_change = false;

    // The scan direction, edge of flight line and classification flags as the codec
    // models them together.
    uint32_t flags() const {
        return (static_cast<uint32_t>(edge_of_flight_line) << 5) |
               (static_cast<uint32_t>(scan_direction) << 4) | class_flags;
    }
    void set_flags(uint32_t flags) {
        edge_of_flight_line = static_cast<uint8_t>((flags >> 5) & 1);
        scan_direction = static_cast<uint8_t>((flags >> 4) & 1);
        class_flags = static_cast<uint8_t>(flags & 0x0F);
    }

    static Point14 unpack(const uint8_t* raw) {
        Point14 p;
        std::memcpy(&p.x, raw + 0, 4);
        std::memcpy(&p.y, raw + 4, 4);
        std::memcpy(&p.z, raw + 8, 4);
        std::memcpy(&p.intensity, raw + 12, 2);
        p.return_number = raw[14] & 0x0F;
        p.number_of_returns = raw[14] >> 4;
        p.class_flags = raw[15] & 0x0F;
        p.scanner_channel = (raw[15] >> 4) & 0x03;
        p.scan_direction = (raw[15] >> 6) & 1;
        p.edge_of_flight_line = raw[15] >> 7;
        p.classification = raw[16];
        p.user_data = raw[17];
        std::memcpy(&p.scan_angle, raw + 18, 2);
        std::memcpy(&p.point_source_id, raw + 20, 2);
        std::memcpy(&p.gps_time, raw + 22, 8);
        return p;
    }

    void pack(uint8_t* raw) const {
        pack_positions(raw);
        pack_attributes(raw);
    }

    // Every field but x, y and the two bytes of returns, channel and flags.
    void pack_attributes(uint8_t* raw) const {
        std::memcpy(raw + 8, &z, 4);
        std::memcpy(raw + 12, &intensity, 2);
        raw[16] = classification;
        raw[17] = user_data;
        std::memcpy(raw + 18, &scan_angle, 2);
        std::memcpy(raw + 20, &point_source_id, 2);
        std::memcpy(raw + 22, &gps_time, 8);
    }

    // x, y, the return numbers and the byte holding the channel (with the flags):
    // what a reader that decodes positions first tests before the rest.
    void pack_positions(uint8_t* raw) const {
        std::memcpy(raw + 0, &x, 4);
        std::memcpy(raw + 4, &y, 4);
        raw[14] = static_cast<uint8_t>((number_of_returns << 4) | (return_number & 0x0F));
        raw[15] = static_cast<uint8_t>((edge_of_flight_line << 7) | (scan_direction << 6) |
                                       ((scanner_channel & 0x03) << 4) | (class_flags & 0x0F));
    }
};

}  // namespace las::laz
