#include "tile_crs.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vantrel::core {

namespace {

constexpr std::string_view kProjectionUserId = "LASF_Projection";
constexpr uint16_t kWktRecordId = 2112;
constexpr uint16_t kGeoKeyDirectoryRecordId = 34735;
constexpr uint16_t kModelTypeKey = 1024;  // GTModelTypeGeoKey
constexpr uint16_t kProjectedCsTypeKey = 3072;
constexpr uint16_t kGeographicTypeKey = 2048;
constexpr int kModelGeographic = 2;  // 1 projected, 2 geographic, 3 geocentric
// GeoTIFF's "user-defined" and "undefined" values name no EPSG code.
constexpr uint16_t kUserDefined = 32767;

const las::Vlr* find_record(const las::Header& header, uint16_t record_id) {
    for (const auto* records : {&header.vlrs, &header.evlrs}) {
        for (const las::Vlr& vlr : *records) {
            if (vlr.user_id == kProjectionUserId && vlr.record_id == record_id) return &vlr;
        }
    }
    return nullptr;
}

// The value of `key` when it is stored in the directory entry itself.
std::optional<int> geokey_short(const std::vector<uint8_t>& data, uint16_t key) {
    auto word = [&](std::size_t index) -> uint16_t {
        return static_cast<uint16_t>(data[2 * index] | (data[2 * index + 1] << 8));
    };
    const std::size_t words = data.size() / 2;
    if (words < 4) return std::nullopt;
    const std::size_t keys = word(3);
    for (std::size_t k = 0; k < keys && 4 + 4 * k + 3 < words; ++k) {
        const std::size_t entry = 4 + 4 * k;
        if (word(entry) != key) continue;
        // Location 0: the value is the entry's last word.
        if (word(entry + 1) != 0 || word(entry + 2) != 1) return std::nullopt;
        const uint16_t value = word(entry + 3);
        if (value == 0 || value == kUserDefined) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// The code of the outermost AUTHORITY["EPSG","code"] (WKT1) or ID["EPSG",code] (WKT2),
// which closes the definition: the last one in the text.
std::optional<int> wkt_epsg(std::string_view wkt) {
    for (std::string_view opener : {"AUTHORITY[\"EPSG\",", "ID[\"EPSG\","}) {
        const std::size_t at = wkt.rfind(opener);
        if (at == std::string_view::npos) continue;
        std::size_t pos = at + opener.size();
        if (pos < wkt.size() && wkt[pos] == '"') ++pos;
        int code = 0;
        std::size_t digits = 0;
        while (pos < wkt.size() && wkt[pos] >= '0' && wkt[pos] <= '9' && digits < 9) {
            code = code * 10 + (wkt[pos] - '0');
            ++pos;
            ++digits;
        }
        // Only when nothing but closing brackets follows: an inner authority (a datum's,
        // a unit's) is not the system's.
        std::size_t close = wkt.find(']', pos);
        if (digits == 0 || close == std::string_view::npos) return std::nullopt;
        for (std::size_t i = close; i < wkt.size(); ++i) {
            if (wkt[i] != ']' && wkt[i] != ' ' && wkt[i] != '\n' && wkt[i] != '\r' && wkt[i] != '\t') {
                return std::nullopt;
            }
        }
        return code;
    }
    return std::nullopt;
}

}  // namespace

TileCrs read_tile_crs(const las::Header& header) {
    TileCrs crs;
    if (const las::Vlr* record = find_record(header, kWktRecordId)) {
        std::string text(record->data.begin(), record->data.end());
        // The text is NUL-terminated, sometimes padded with more NULs.
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
        crs.wkt = std::move(text);
        crs.epsg = wkt_epsg(crs.wkt);
    }
    if (!crs.epsg) {
        if (const las::Vlr* record = find_record(header, kGeoKeyDirectoryRecordId)) {
            // A geographic code describes the coordinates only under the geographic
            // model: a geocentric tile that names one holds metres, not degrees.
            crs.epsg = geokey_short(record->data, kProjectedCsTypeKey);
            if (!crs.epsg && geokey_short(record->data, kModelTypeKey) == kModelGeographic) {
                crs.epsg = geokey_short(record->data, kGeographicTypeKey);
            }
        }
    }
    return crs;
}

bool TileCrs::same_as(const TileCrs& other) const {
    if (epsg || other.epsg) return epsg == other.epsg;
    return wkt == other.wkt;
}

std::string TileCrs::describe() const {
    if (epsg) return "EPSG:" + std::to_string(*epsg);
    if (!wkt.empty()) return "WKT " + (wkt.size() > 60 ? wkt.substr(0, 60) + "..." : wkt);
    return "none";
}

}  // namespace vantrel::core
