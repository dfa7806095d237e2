#include "header_block.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "byte_io.hpp"
#include "number_text.hpp"
#include "text_field.hpp"

namespace las::block {
namespace {

using bytes::load;

constexpr uint8_t kCompressedBit = 0x80;
constexpr uint64_t kLegacyLimit = uint64_t{1} << 32;

// Global encoding bits this library reads and writes; the others (waveform packet
// placement, reserved) are never carried into a file written from the points.
constexpr uint16_t kStandardGpsTimeBit = 0x01;
constexpr uint16_t kSyntheticReturnNumbersBit = 0x08;
constexpr uint16_t kWktBit = 0x10;
constexpr uint16_t kGpsTimeOffsetBit = 0x40;

constexpr size_t kSize14 = 375;
constexpr size_t kSize15 = 393;

Error format_error(std::string message) { return {ErrorKind::Format, std::move(message)}; }

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A creation date counts only when it names a real day of its year.
std::optional<Date> calendar_date(uint16_t day_of_year, uint16_t year) {
    const int days = is_leap(year) ? 366 : 365;
    if (day_of_year < 1 || day_of_year > days) return std::nullopt;
    return Date{day_of_year, year};
}

std::string decimal_list(std::span<const uint8_t> data) {
    std::string out = "[";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(data[i]);
    }
    return out + "]";
}

void put_by_return(std::map<uint8_t, uint64_t>& out, uint8_t return_number, uint64_t count) {
    if (count != 0) out[return_number] = count;
}

// The bound moved outward to the next stored-integer grid value.
Result<double> widen(double bound, const Transform& transform, bool upper) {
    if (std::isinf(bound)) return bound;
    const double scaled = (bound - transform.offset) / transform.scale;
    const double grid = upper ? std::ceil(scaled) : std::floor(scaled);
    if (!(grid >= -2147483648.0 && grid <= 2147483647.0)) {
        return fail(Error{ErrorKind::Point, "the transform " + to_string(transform) +
                                                " cannot be inversely applied to " + number_text(bound)});
    }
    return grid * transform.scale + transform.offset;
}

Error too_many_points(const Version& version, uint64_t count) {
    return format_error("too many points for version " + to_string(version) + ": " + std::to_string(count));
}

Error invalid_return_number(uint8_t value, const Version& version) {
    return Error{ErrorKind::Point,
                 "invalid return number " + std::to_string(value) + " for version " + debug_string(version)};
}

struct ReturnCounts {
    uint32_t legacy[5] = {};
    uint64_t extended[15] = {};
};

// The by-return counters as the header's version can hold them.
Result<ReturnCounts> return_counts(const Header& header) {
    const Version& version = header.version;
    const bool is_1_4 = version.minor >= 4;
    ReturnCounts counts;
    for (const auto& [return_number, returns] : header.number_of_points_by_return) {
        if (return_number == 0) continue;
        if (return_number > 15 || (return_number > 5 && !is_1_4)) {
            return fail(invalid_return_number(return_number, version));
        }
        if (return_number <= 5) {
            if (returns >= kLegacyLimit && !is_1_4) return fail(too_many_points(version, returns));
            counts.legacy[return_number - 1] = returns < kLegacyLimit ? static_cast<uint32_t>(returns) : 0;
        }
        counts.extended[return_number - 1] = returns;
    }
    return counts;
}

// Max and min of x, y, z, in that order, on the stored-integer grid.
Result<void> put_bounds(bytes::Appender& put, const Header& header) {
    const Transform* transforms[3] = {&header.transforms.x, &header.transforms.y, &header.transforms.z};
    const double mins[3] = {header.bounds.min.x, header.bounds.min.y, header.bounds.min.z};
    const double maxs[3] = {header.bounds.max.x, header.bounds.max.y, header.bounds.max.z};
    for (int axis = 0; axis < 3; ++axis) {
        auto high = widen(maxs[axis], *transforms[axis], true);
        if (!high) return fail(std::move(high).error());
        auto low = widen(mins[axis], *transforms[axis], false);
        if (!low) return fail(std::move(low).error());
        put.put(*high);
        put.put(*low);
    }
    return {};
}

// A record's text field: the bytes it was read from while its text is still the one
// they decode to, so a copied record keeps every stored byte; otherwise the text itself.
template <size_t N>
Result<void> put_text(const std::string& text, const std::optional<std::array<uint8_t, N>>& stored,
                      std::span<uint8_t> field) {
    if (stored && text::decode_lossy(*stored) == text) {
        std::copy(stored->begin(), stored->end(), field.begin());
        return {};
    }
    return text::encode(text, field);
}

}  // namespace

size_t standard_size(const Version& version) {
    if (version.minor <= 2) return kBaseSize;
    if (version.minor == 3) return 235;
    if (version.minor == 4) return kSize14;
    return kSize15;
}

Result<void> check_signature(std::span<const uint8_t> first_four) {
    if (std::memcmp(first_four.data(), "LASF", 4) != 0) {
        return fail(format_error("the file signature is not 'LASF': " + decimal_list(first_four.first(4))));
    }
    return {};
}

Result<Placement> decode(std::span<const uint8_t> bytes, Header& header) {
    const uint8_t* b = bytes.data();
    if (auto signature = check_signature(bytes); !signature) return fail(std::move(signature).error());
    Placement placement;
    header.file_source_id = load<uint16_t>(b + 4);
    const uint16_t global_encoding = load<uint16_t>(b + 6);
    header.gps_time_type = (global_encoding & kStandardGpsTimeBit) ? GpsTimeType::Standard : GpsTimeType::Week;
    header.has_synthetic_return_numbers = global_encoding & kSyntheticReturnNumbersBit;
    header.has_wkt_crs = global_encoding & kWktBit;
    std::memcpy(header.guid.data(), b + 8, 16);
    header.version = Version{b[24], b[25]};
    placement.header_size = load<uint16_t>(b + 94);
    placement.offset_to_point_data = load<uint32_t>(b + 96);
    placement.number_of_vlrs = load<uint32_t>(b + 100);

    const uint8_t format_byte = b[104];
    const bool compressed = format_byte & kCompressedBit;
    auto format = PointFormat::from_number(compressed ? (format_byte & 0x3F) : format_byte);
    if (!format) return fail(std::move(format).error());
    header.point_format = *format;
    header.point_format.is_compressed = compressed;
    const uint16_t record_length = load<uint16_t>(b + 105);
    const uint16_t base_length = header.point_format.base_record_length();
    if (record_length < base_length) {
        return fail(format_error("the point data record length " + std::to_string(record_length) +
                                 " is too small for " + to_string(header.point_format)));
    }
    header.point_format.extra_bytes = static_cast<uint16_t>(record_length - base_length);

    auto system_identifier = text::decode_strict(bytes.subspan(26, 32));
    if (!system_identifier) return fail(std::move(system_identifier).error());
    auto generating_software = text::decode_strict(bytes.subspan(58, 32));
    if (!generating_software) return fail(std::move(generating_software).error());
    header.system_identifier = std::move(*system_identifier);
    header.generating_software = std::move(*generating_software);
    header.date = calendar_date(load<uint16_t>(b + 90), load<uint16_t>(b + 92));

    for (int axis = 0; axis < 3; ++axis) {
        Transform& transform = axis == 0 ? header.transforms.x : axis == 1 ? header.transforms.y : header.transforms.z;
        transform.scale = load<double>(b + 131 + 8 * axis);
        transform.offset = load<double>(b + 155 + 8 * axis);
    }
    header.bounds.max = {load<double>(b + 179), load<double>(b + 195), load<double>(b + 211)};
    header.bounds.min = {load<double>(b + 187), load<double>(b + 203), load<double>(b + 219)};

    // Fields of 1.3 and 1.4 count only where the stored header size covers them. A 1.5
    // header must hold its own fields: without the time offset, bit 6 would leave the
    // meaning of every GPS time open.
    const size_t standard = standard_size(header.version);
    if (header.version.minor >= 5 && placement.header_size < kSize15) {
        return fail(format_error("the header size " + std::to_string(placement.header_size) +
                                 " is smaller than the " + std::to_string(kSize15) + " bytes of version " +
                                 to_string(header.version)));
    }
    const size_t present = std::min<size_t>(placement.header_size, standard);
    const bool has_1_4_fields = header.version.minor >= 4 && present >= kSize14;
    if (placement.header_size > standard) {
        header.padding.assign(b + standard, b + placement.header_size);
    }
    if (header.version.minor >= 5) {
        header.gps_time_bounds = {load<double>(b + 383), load<double>(b + 375)};
        if (global_encoding & kGpsTimeOffsetBit) header.gps_time_offset = load<uint16_t>(b + 391);
    }

    const uint32_t legacy_count = load<uint32_t>(b + 107);
    header.number_of_points = legacy_count != 0 ? legacy_count : has_1_4_fields ? load<uint64_t>(b + 247) : 0;
    header.number_of_points_by_return.clear();
    bool any_legacy = false;
    for (int i = 0; i < 5; ++i) any_legacy |= load<uint32_t>(b + 111 + 4 * i) != 0;
    if (any_legacy) {
        for (int i = 0; i < 5; ++i) {
            put_by_return(header.number_of_points_by_return, static_cast<uint8_t>(i + 1),
                          load<uint32_t>(b + 111 + 4 * i));
        }
    } else if (has_1_4_fields) {
        for (int i = 0; i < 15; ++i) {
            put_by_return(header.number_of_points_by_return, static_cast<uint8_t>(i + 1),
                          load<uint64_t>(b + 255 + 8 * i));
        }
    }
    if (has_1_4_fields) {
        placement.start_of_first_evlr = load<uint64_t>(b + 235);
        placement.number_of_evlrs = load<uint32_t>(b + 243);
    }
    return placement;
}

uint64_t decode_record_header(std::span<const uint8_t> bytes, bool extended, Vlr& record) {
    record.reserved = load<uint16_t>(bytes.data());
    const auto user_id = bytes.subspan(2, 16);
    record.user_id = text::decode_lossy(user_id);
    record.stored_user_id.emplace();
    std::copy(user_id.begin(), user_id.end(), record.stored_user_id->begin());
    record.record_id = load<uint16_t>(bytes.data() + 18);
    uint64_t length;
    size_t description_at;
    if (extended) {
        length = load<uint64_t>(bytes.data() + 20);
        description_at = 28;
    } else {
        length = load<uint16_t>(bytes.data() + 20);
        description_at = 22;
    }
    const auto description = bytes.subspan(description_at, 32);
    record.description = text::decode_lossy(description);
    record.stored_description.emplace();
    std::copy(description.begin(), description.end(), record.stored_description->begin());
    return length;
}

Result<void> append_record(std::vector<uint8_t>& out, const Vlr& record, bool extended) {
    const size_t at = out.size();
    out.resize(at + (extended ? kEvlrHeaderSize : kVlrHeaderSize), 0);
    uint8_t* h = out.data() + at;
    bytes::store(h, record.reserved);
    auto user_id = put_text(record.user_id, record.stored_user_id, {h + 2, 16});
    if (!user_id) return user_id;
    bytes::store(h + 18, record.record_id);
    uint8_t* description = h + 22;
    if (extended) {
        bytes::store(h + 20, static_cast<uint64_t>(record.data.size()));
        description = h + 28;
    } else {
        bytes::store(h + 20, static_cast<uint16_t>(record.data.size()));
    }
    auto described = put_text(record.description, record.stored_description, {description, 32});
    if (!described) return described;
    out.insert(out.end(), record.data.begin(), record.data.end());
    return {};
}

Result<std::vector<uint8_t>> encode(const Header& header, uint64_t start_of_first_evlr) {
    const Version& version = header.version;
    const bool is_1_4 = version.minor >= 4;
    const bool is_1_5 = version.minor >= 5;
    std::vector<uint8_t> out;
    out.reserve(standard_size(version) + header.padding.size());
    bytes::Appender put(out);

    put.put_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("LASF"), 4));
    put.put(header.file_source_id);
    uint16_t global_encoding = 0;
    if (header.gps_time_type == GpsTimeType::Standard) global_encoding |= kStandardGpsTimeBit;
    if (header.has_synthetic_return_numbers) global_encoding |= kSyntheticReturnNumbersBit;
    if (header.has_wkt_crs || header.point_format.is_extended) global_encoding |= kWktBit;
    if (header.gps_time_offset && is_1_5) global_encoding |= kGpsTimeOffsetBit;
    put.put(global_encoding);
    put.put_bytes(header.guid);
    put.put(version.major);
    put.put(version.minor);
    put.put_zeros(64);
    auto system_identifier = text::encode(header.system_identifier, {out.data() + 26, 32});
    if (!system_identifier) return fail(std::move(system_identifier).error());
    auto generating_software = text::encode(header.generating_software, {out.data() + 58, 32});
    if (!generating_software) return fail(std::move(generating_software).error());
    put.put(header.date ? header.date->day_of_year : uint16_t{0});
    put.put(header.date ? header.date->year : uint16_t{0});

    const size_t header_size = standard_size(version) + header.padding.size();
    if (header_size > 65535) {
        return fail(format_error("the header is too large (" + std::to_string(header_size) +
                                 " bytes) to convert to a raw header"));
    }
    uint64_t offset_to_point_data = header_size + header.vlr_padding.size();
    for (const Vlr& vlr : header.vlrs) offset_to_point_data += kVlrHeaderSize + vlr.data.size();
    put.put(static_cast<uint16_t>(header_size));
    put.put(static_cast<uint32_t>(offset_to_point_data));
    put.put(static_cast<uint32_t>(header.vlrs.size()));

    const auto number = header.point_format.number();
    if (!number) return fail(format_error("invalid format: " + debug_string(header.point_format)));
    put.put(static_cast<uint8_t>(*number | (header.point_format.is_compressed ? kCompressedBit : 0)));
    put.put(header.point_format.record_length());

    // 1.5 holds formats 6-10 only, whose legacy counters stay zero.
    const uint64_t count = header.number_of_points;
    if (count >= kLegacyLimit && !is_1_4) return fail(too_many_points(version, count));
    put.put(static_cast<uint32_t>(count < kLegacyLimit && !is_1_5 ? count : 0));
    auto by_return = return_counts(header);
    if (!by_return) return fail(std::move(by_return).error());
    for (uint32_t returns : by_return->legacy) put.put(is_1_5 ? uint32_t{0} : returns);

    const Transform* transforms[3] = {&header.transforms.x, &header.transforms.y, &header.transforms.z};
    for (const Transform* transform : transforms) put.put(transform->scale);
    for (const Transform* transform : transforms) put.put(transform->offset);
    if (auto bounds = put_bounds(put, header); !bounds) return fail(std::move(bounds).error());

    if (version.minor >= 3) put.put(uint64_t{0});  // no waveform data packet records
    if (is_1_4) {
        put.put(start_of_first_evlr);
        put.put(static_cast<uint32_t>(header.evlrs.size()));
        put.put(count);
        for (uint64_t returns : by_return->extended) put.put(returns);
    }
    if (is_1_5) {
        put.put(header.gps_time_bounds.max);
        put.put(header.gps_time_bounds.min);
        put.put(header.gps_time_offset.value_or(0));
    }
    put.put_bytes(header.padding);
    return out;
}

}  // namespace las::block
