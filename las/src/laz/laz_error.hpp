#pragma once
// Failures of the LASzip codec: every text starts with "laszip error: ".
#include <cstdint>
#include <string>

#include "las/error.hpp"

namespace las::laz {

inline Error laszip_error(const std::string& text) { return Error{ErrorKind::Laszip, "laszip error: " + text}; }

// The name an item type carries in failure texts.
std::string item_name(uint16_t type);

inline Error unknown_item(uint16_t type) {
    return laszip_error("Item with type code: " + std::to_string(type) + " is unknown");
}
inline Error unsupported_item_version(uint16_t type, uint16_t version) {
    return laszip_error("Item " + item_name(type) + " with compression version: " + std::to_string(version) +
                        " is not supported");
}
inline Error invalid_compressor(uint16_t compressor) {
    return laszip_error("Compressor type " + std::to_string(compressor) + " is not valid");
}
inline Error unsupported_compressor(uint16_t compressor) {
    return laszip_error("Compressor type " + std::to_string(compressor) + " is not supported");
}
inline Error unsupported_point_format(const std::string& format_number) {
    return laszip_error("Point format " + format_number + " is not supported");
}
inline Error chunk_table_not_found() { return laszip_error("The chunk table could not be found"); }

}  // namespace las::laz
