#pragma once
// The fixed-width, NUL-filled text fields of headers and VLRs.
#include <cstdint>
#include <span>
#include <string>

#include "las/error.hpp"

namespace las::text {

// Header texts: the text ends at the first NUL, every later byte must be NUL, and the
// text must be valid UTF-8 and ASCII.
Result<std::string> decode_strict(std::span<const uint8_t> field);

// VLR texts never fail: when the strict rules are broken, the whole field is the text,
// with each invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_lossy(std::span<const uint8_t> field);

// NUL-fills `text` into `field`; "string is too long for a slice of length {}: {}".
Result<void> encode(const std::string& text, std::span<uint8_t> field);

}  // namespace las::text
