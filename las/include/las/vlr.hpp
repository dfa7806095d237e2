#pragma once
// Variable length records, ordinary and extended.
#include <cstdint>
#include <string>
#include <vector>

namespace las {

struct Vlr {
    std::string user_id;      // at most 16 bytes on disk
    uint16_t record_id = 0;
    std::string description;  // at most 32 bytes on disk
    std::vector<uint8_t> data;
    friend bool operator==(const Vlr&, const Vlr&) = default;
};

inline constexpr const char* kLaszipUserId = "laszip encoded";
inline constexpr uint16_t kLaszipRecordId = 22204;

inline bool is_laszip_vlr(const Vlr& vlr) {
    return vlr.user_id == kLaszipUserId && vlr.record_id == kLaszipRecordId;
}

}  // namespace las
