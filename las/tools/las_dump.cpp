// las_dump FILE OUT_PREFIX: writes OUT_PREFIX.json (every header field, VLRs, EVLRs,
// paddings, warnings, and the octree cube of each chunk of a cloud-optimised file, or
// null) and OUT_PREFIX.bin (the raw point records, uncompressed).
// On failure prints the error text to stderr and exits 1.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "las/reader.hpp"

namespace {

// Writes two lowercase hex digits per byte, high nibble first, so the bytes {0x0a, 0xff} become
// "0aff" and an empty span gives an empty string.
std::string hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// NaN and the infinities come out as the bare tokens NaN, Infinity and -Infinity, so whatever
// reads the dump has to accept those tokens as numbers.
std::string number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buffer[64];
    // to_chars with no format argument gives the shortest text that reads back to the same double,
    // so each value round-trips exactly; 64 chars is more than that text can need.
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// Serves both the VLR and the EVLR lists; payloads go out as hex so any bytes survive, and an
// empty list gives "[]".
std::string records_json(const std::vector<las::Vlr>& records) {
    std::string out = "[";
    for (size_t i = 0; i < records.size(); ++i) {
        const las::Vlr& r = records[i];
        if (i) out += ", ";
        out += "{\"user_id\": " + quote(r.user_id) + ", \"record_id\": " + std::to_string(r.record_id) +
               ", \"description\": " + quote(r.description) + ", \"data\": \"" + hex(r.data) + "\"}";
    }
    return out + "]";
}

std::string header_json(const las::Reader& reader) {
    const las::Header& h = reader.header();
    const auto& f = h.point_format;
    auto transform = [](const las::Transform& t) {
        return "{\"scale\": " + number(t.scale) + ", \"offset\": " + number(t.offset) + "}";
    };
    auto vector = [](const las::Vector3& v) {
        return "[" + number(v.x) + ", " + number(v.y) + ", " + number(v.z) + "]";
    };
    // JSON object keys must be strings, so each return number is quoted, e.g. {"1": 120, "2": 35};
    // a comma is added only once something follows the opening brace.
    std::string by_return = "{";
    for (const auto& [r, count] : h.number_of_points_by_return) {
        if (by_return.size() > 1) by_return += ", ";
        by_return += '"';
        by_return += std::to_string(r);
        by_return += "\": ";
        by_return += std::to_string(count);
    }
    by_return += "}";
    std::string warnings = "[";
    for (size_t i = 0; i < reader.warnings().size(); ++i) {
        if (i) warnings += ", ";
        warnings += quote(reader.warnings()[i]);
    }
    warnings += "]";
    // Stays null when chunk_cubes gives no value; otherwise it becomes one six-number array per
    // chunk.
    std::string cubes = "null";
    // Every page read: the whole octree is checked against the chunk table.
    if (const auto chunk_cubes = reader.chunk_cubes([](const las::copc::Cube&) { return true; })) {
        cubes = "[";
        for (const std::optional<las::copc::Cube>& cube : *chunk_cubes) {
            const las::copc::Cube& c = cube.value();
            if (cubes.size() > 1) cubes += ", ";
            // Each cube is written as [min x, min y, min z, max x, max y, max z].
            const double bounds[] = {c.min.x, c.min.y, c.min.z, c.max.x, c.max.y, c.max.z};
            for (std::size_t i = 0; i < 6; ++i) {
                cubes += i ? ", " : "[";
                cubes += number(bounds[i]);
            }
            cubes += ']';
        }
        cubes += "]";
    }
    // An empty result is written as null rather than a number.
    const auto format_number = f.number();
    std::string out = "{\n";
    out += "  \"version\": \"" + las::to_string(h.version) + "\",\n";
    out += "  \"point_format\": {\"number\": " + (format_number ? std::to_string(*format_number) : "null") +
           ", \"extra_bytes\": " + std::to_string(f.extra_bytes) +
           ", \"compressed\": " + (f.is_compressed ? "true" : "false") +
           ", \"record_length\": " + std::to_string(f.record_length()) + "},\n";
    out += "  \"transforms\": {\"x\": " + transform(h.transforms.x) + ", \"y\": " + transform(h.transforms.y) +
           ", \"z\": " + transform(h.transforms.z) + "},\n";
    out += "  \"bounds\": {\"min\": " + vector(h.bounds.min) + ", \"max\": " + vector(h.bounds.max) + "},\n";
    out += "  \"number_of_points\": " + std::to_string(h.number_of_points) + ",\n";
    out += "  \"number_of_points_by_return\": " + by_return + ",\n";
    out += "  \"file_source_id\": " + std::to_string(h.file_source_id) + ",\n";
    out += std::string("  \"gps_time_type\": \"") +
           (h.gps_time_type == las::GpsTimeType::Standard ? "standard" : "week") + "\",\n";
    // An absent offset is written as null, a present one as an integer.
    out += "  \"gps_time_offset\": " + (h.gps_time_offset ? std::to_string(*h.gps_time_offset) : "null") + ",\n";
    out += "  \"gps_time_bounds\": [" + number(h.gps_time_bounds.min) + ", " + number(h.gps_time_bounds.max) + "],\n";
    out += std::string("  \"has_synthetic_return_numbers\": ") + (h.has_synthetic_return_numbers ? "true" : "false") +
           ",\n";
    out += std::string("  \"has_wkt_crs\": ") + (h.has_wkt_crs ? "true" : "false") + ",\n";
    out += "  \"guid\": \"" + hex(h.guid) + "\",\n";
    out += "  \"system_identifier\": " + quote(h.system_identifier) + ",\n";
    out += "  \"generating_software\": " + quote(h.generating_software) + ",\n";
    out += "  \"date\": " +
           (h.date ? "{\"day_of_year\": " + std::to_string(h.date->day_of_year) +
                         ", \"year\": " + std::to_string(h.date->year) + "}"
                   : std::string("null")) +
           ",\n";
    // The padding fields keep the raw bytes found between the header, the VLRs and the point data,
    // so they can be compared byte for byte.
    out += "  \"padding\": \"" + hex(h.padding) + "\",\n";
    out += "  \"vlrs\": " + records_json(h.vlrs) + ",\n";
    out += "  \"vlr_padding\": \"" + hex(h.vlr_padding) + "\",\n";
    out += "  \"point_padding\": \"" + hex(h.point_padding) + "\",\n";
    out += "  \"evlrs\": " + records_json(h.evlrs) + ",\n";
    out += "  \"chunk_cubes\": " + cubes + ",\n";
    // The last field has no trailing comma, and the document ends with a newline.
    out += "  \"warnings\": " + warnings + "\n}\n";
    return out;
}

// Returns 1 so that main can return its result directly as the exit status.
int failure(const std::string& message) {
    // fwrite, not %s: a message may hold NUL bytes from a VLR text.
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return failure("usage: las_dump FILE OUT_PREFIX");
    auto reader = las::Reader::open(argv[1]);
    if (!reader) return failure(reader.error().message);
    // Every record is read before any output file is opened, so a failed read leaves no .json or
    // .bin behind.
    auto records = reader->read_all();
    if (!records) return failure(records.error().message);

    const std::string prefix = argv[2];
    // Binary mode, so the bytes are written without newline translation on any platform.
    std::ofstream json(prefix + ".json", std::ios::binary);
    json << header_json(*reader);
    std::ofstream bin(prefix + ".bin", std::ios::binary);
    bin.write(reinterpret_cast<const char*>(records->bytes.data()), static_cast<std::streamsize>(records->bytes.size()));
    // Both streams are checked only after both writes, and one message names both files.
    if (!json || !bin) return failure("cannot write " + prefix + ".json or .bin");
    return 0;
}
