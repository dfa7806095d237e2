#include "las/header.hpp"

#include <limits>

#include "number_text.hpp"

namespace las {
namespace {

bool minor_in(const Version& version, int low, int high) {
    return version.major == 1 && version.minor >= low && version.minor <= high;
}

Error header_error(std::string message) { return {ErrorKind::Header, std::move(message)}; }

Error unsupported_feature(const char* feature, const Version& version) {
    return header_error(std::string("feature ") + feature + " is not supported by version " + to_string(version));
}

// The point formats each version defines: 1.5 dropped the legacy formats 0-5.
bool supports(const Version& version, const PointFormat& format) {
    if (minor_in(version, 0, 1)) {
        return !format.has_color && !format.has_waveform && !format.has_nir && !format.is_extended;
    }
    if (minor_in(version, 2, 2)) return !format.has_waveform && !format.has_nir && !format.is_extended;
    if (minor_in(version, 3, 3)) return !format.has_nir && !format.is_extended;
    if (minor_in(version, 4, 4)) return format.number().has_value();
    if (minor_in(version, 5, 5)) return format.is_extended && format.number().has_value();
    return false;
}

// EVLRs, the WKT bit and 64-bit counts came with 1.4 and stay in 1.5.
bool has_extended_records(const Version& version) { return minor_in(version, 4, 5); }

constexpr size_t kLargeRecord = 65536;

}  // namespace

std::string to_string(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

std::string debug_string(const Version& version) {
    return "Version { major: " + std::to_string(version.major) + ", minor: " + std::to_string(version.minor) + " }";
}

std::string to_string(const Transform& transform) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "`" + std::string&&.
    std::string out = "`";
    out += number_text(transform.scale);
    out += " * x + ";
    out += number_text(transform.offset);
    out += '`';
    return out;
}

Bounds Bounds::empty() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {{inf, inf, inf}, {-inf, -inf, -inf}};
}

Result<Header> assemble(Header header) {
    const Version version = header.version;
    if (version == Version{1, 0}) {
        auto& padding = header.vlr_padding;
        const size_t n = padding.size();
        if (n < 2 || padding[n - 2] != 0xCC || padding[n - 1] != 0xDD) {
            padding.push_back(0xCC);
            padding.push_back(0xDD);
        }
    }
    if (header.file_source_id != 0 && !minor_in(version, 1, 5)) {
        return fail(unsupported_feature("FileSourceId", version));
    }
    if (header.has_synthetic_return_numbers && !minor_in(version, 3, 5)) {
        return fail(unsupported_feature("SyntheticReturnNumbers", version));
    }
    if (header.gps_time_type == GpsTimeType::Standard && !minor_in(version, 2, 5)) {
        return fail(unsupported_feature("GpsStandardTime", version));
    }
    if (header.has_wkt_crs && !has_extended_records(version)) return fail(unsupported_feature("WktCrs", version));
    if (header.gps_time_offset) {
        if (!minor_in(version, 5, 5)) return fail(unsupported_feature("GpsTimeOffset", version));
        // Offset GPS time is a form of standard GPS time: the type bit must say so.
        if (header.gps_time_type != GpsTimeType::Standard) {
            return fail(header_error("the GPS time offset flag is set without the standard GPS time flag"));
        }
    }
    if (!supports(version, header.point_format)) {
        return fail(header_error("version " + to_string(version) + " does not support " +
                                 to_string(header.point_format)));
    }

    const bool keeps_evlrs = has_extended_records(version);
    std::vector<Vlr> vlrs;
    std::vector<Vlr> evlrs;
    for (auto& record : header.evlrs) {
        (keeps_evlrs || record.data.size() >= kLargeRecord ? evlrs : vlrs).push_back(std::move(record));
    }
    for (auto& record : header.vlrs) {
        (record.data.size() < kLargeRecord ? vlrs : evlrs).push_back(std::move(record));
    }
    header.vlrs = std::move(vlrs);
    header.evlrs = std::move(evlrs);

    if (!header.evlrs.empty() && !keeps_evlrs) return fail(unsupported_feature("Evlrs", version));
    if (header.evlrs.empty() && !header.point_padding.empty()) {
        return fail(header_error("point padding is only allowed when evlrs are present"));
    }
    return header;
}

std::optional<Version> minimum_version(const Header& header) {
    for (uint8_t minor = 0; minor <= 5; ++minor) {
        Header candidate = header;
        candidate.version = Version{1, minor};
        if (assemble(std::move(candidate))) return Version{1, minor};
    }
    return std::nullopt;
}

}  // namespace las
