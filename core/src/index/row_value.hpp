#pragma once
// Reading one column of the current result row with a fixed storage class. The
// failure is the text the tile query reports: the storage class found, the column
// index and name, or where the UTF-8 breaks.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "las/expected.hpp"

namespace vantrel::core::sqlite {

// A TEXT value holding valid UTF-8. The view lives until the statement steps again.
las::Expected<std::string_view, std::string> column_text(sqlite3_stmt* stmt, int index);

// A BLOB value; a zero-length BLOB gives an empty span. Valid until the next step.
las::Expected<std::span<const uint8_t>, std::string> column_blob(sqlite3_stmt* stmt, int index);

// Where `bytes` stops being UTF-8, as "invalid utf-8 sequence of N bytes from index I"
// or "incomplete utf-8 byte sequence from index I"; nothing when all of it is valid.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace vantrel::core::sqlite
