#pragma once
// An AttributeFilter compiled for one point format: the per-record test over raw LAS
// records, and the layers of a layered record (formats 6-10) that the test reads, so
// that a reader can decode those before the rest. No allocation, no virtual call.
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "error.hpp"
#include "filter/attribute_filter.hpp"
#include "las/point_format.hpp"
#include "las/record_layers.hpp"

namespace vantrel::core {

class RecordFilter {
public:
    // Fails (InvalidFilter) when the filter reads an attribute `format` does not
    // store: GPS times in formats 0 and 2; the message names `tile` where given.
    // `filter` must have passed refusal().
    static Result<RecordFilter> compile(const AttributeFilter& filter, const las::PointFormat& format,
                                        const std::string& tile = {});

    // The layers of a format 6-10 record whose fields keeps() reads: always the
    // positions (returns live there), and one layer per attribute tested.
    las::LayerSet layers_read() const noexcept { return layers_; }

    // Whether the raw record passes every field of the filter. In formats 6-10 it
    // reads only the fields of layers_read().
    bool keeps(const uint8_t* record) const noexcept { return extended_ ? keeps_extended(record) : keeps_legacy(record); }

private:
    enum class ReturnTest : uint8_t { none, first, last, only, last_of_many, numbers };
    // Class flag bits as formats 6-10 store them; formats 0-5 keep the first three in
    // the classification byte's high bits.
    static constexpr uint8_t kSynthetic = 1, kKeypoint = 2, kWithheld = 4, kOverlap = 8;
    static constexpr uint8_t kLegacyOverlapClass = 12;

    template <typename T>
    static T load(const uint8_t* at) noexcept {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }

    bool returns_pass(unsigned r, unsigned n) const noexcept {
        switch (return_test_) {
            case ReturnTest::none: return true;
            case ReturnTest::first: return r == 1;
            case ReturnTest::last: return r >= 1 && r >= n;
            case ReturnTest::only: return r == 1 && n <= 1;
            case ReturnTest::last_of_many: return r >= 2 && r >= n;
            case ReturnTest::numbers: return return_numbers_[r];
        }
        return true;
    }

    // The fields every family shares, given where they lie.
    bool common_pass(unsigned classification, unsigned r, unsigned n, uint16_t intensity, double scan_degrees,
                     uint8_t user_data, uint16_t point_source, const uint8_t* gps) const noexcept {
        if (test_classes_ && !classes_[classification]) return false;
        if (!returns_pass(r, n)) return false;
        if (test_intensity_ && (intensity < intensity_.min || intensity > intensity_.max)) return false;
        if (test_scan_angle_ && !(scan_degrees >= scan_angle_.min && scan_degrees <= scan_angle_.max)) return false;
        if (test_user_data_ && !user_data_[user_data]) return false;
        if (test_point_sources_ && !(*point_sources_)[point_source]) return false;
        if (test_gps_time_) {
            // NaN fails both comparisons: a point without a valid time is never in a window.
            const double time = load<double>(gps);
            if (!(time >= gps_time_.min && time <= gps_time_.max)) return false;
        }
        return true;
    }

    bool keeps_legacy(const uint8_t* record) const noexcept {
        const uint8_t classification_byte = record[15];
        const unsigned classification = classification_byte & 0x1Fu;
        if ((classification_byte >> 5) & drop_flags_) return false;
        if (drop_overlap_ && classification == kLegacyOverlapClass) return false;
        const uint8_t returns = record[14];
        return common_pass(classification, returns & 7u, (returns >> 3) & 7u, load<uint16_t>(record + 12),
                           static_cast<double>(static_cast<int8_t>(record[16])), record[17],
                           load<uint16_t>(record + 18), record + 20);
    }

    bool keeps_extended(const uint8_t* record) const noexcept {
        if ((record[15] & 0x0Fu) & (drop_flags_ | (drop_overlap_ ? kOverlap : 0))) return false;
        const uint8_t returns = record[14];
        return common_pass(record[16], returns & 15u, returns >> 4, load<uint16_t>(record + 12),
                           static_cast<double>(load<int16_t>(record + 18)) * 0.006, record[17],
                           load<uint16_t>(record + 20), record + 22);
    }

    bool extended_ = false;
    las::LayerSet layers_;
    bool test_classes_ = false;
    bool test_intensity_ = false;
    bool test_scan_angle_ = false;
    bool test_user_data_ = false;
    bool test_point_sources_ = false;
    bool test_gps_time_ = false;
    bool drop_overlap_ = false;
    uint8_t drop_flags_ = 0;  // synthetic, keypoint, withheld bits as formats 6-10 number them
    ReturnTest return_test_ = ReturnTest::none;
    std::bitset<256> classes_;
    std::bitset<16> return_numbers_;
    std::bitset<256> user_data_;
    // 8 KiB, shared by the copies a tile's plan makes.
    std::shared_ptr<const std::bitset<65536>> point_sources_;
    InclusiveRange<uint16_t> intensity_;
    InclusiveRange<double> scan_angle_;
    InclusiveRange<double> gps_time_;
};

}  // namespace vantrel::core
