#include "row_value.hpp"

namespace vantrel::core::sqlite {
namespace {

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

std::string invalid_type(sqlite3_stmt* stmt, int index, int type) {
    const char* name = sqlite3_column_name(stmt, index);
    return std::string("Invalid column type ") + storage_class_name(type) + " at index: " + std::to_string(index) +
           ", name: " + (name ? name : "");
}

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::optional<std::string> utf8_error(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const size_t start = i;
        const uint8_t lead = bytes[i];
        // The error length counts the bytes that can still begin a valid sequence;
        // running out of input inside one is "incomplete" instead.
        const auto invalid = [&](size_t length) {
            return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(start);
        };
        const auto incomplete = [&] { return "incomplete utf-8 byte sequence from index " + std::to_string(start); };
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t width;
        uint8_t second_low = 0x80, second_high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            width = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            width = 3;
            if (lead == 0xE0) second_low = 0xA0;   // overlong
            if (lead == 0xED) second_high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            width = 4;
            if (lead == 0xF0) second_low = 0x90;   // overlong
            if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
        } else {
            return invalid(1);
        }
        for (size_t k = 1; k < width; ++k) {
            if (start + k >= size) return incomplete();
            const uint8_t next = bytes[start + k];
            const bool ok = k == 1 ? next >= second_low && next <= second_high : is_continuation(next);
            if (!ok) return invalid(k);
        }
        i = start + width;
    }
    return std::nullopt;
}

las::Expected<std::string_view, std::string> column_text(sqlite3_stmt* stmt, int index) {
    const int type = sqlite3_column_type(stmt, index);
    if (type != SQLITE_TEXT) return las::fail(invalid_type(stmt, index, type));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    const std::string_view text(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(stmt, index)));
    if (auto error = utf8_error(text)) {
        return las::fail("Conversion error from type Text at index: " + std::to_string(index) + ", " + *error);
    }
    return text;
}

las::Expected<std::span<const uint8_t>, std::string> column_blob(sqlite3_stmt* stmt, int index) {
    const int type = sqlite3_column_type(stmt, index);
    if (type != SQLITE_BLOB) return las::fail(invalid_type(stmt, index, type));
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, index));
    const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, index));
    if (data == nullptr) return std::span<const uint8_t>();
    return std::span<const uint8_t>(data, size);
}

}  // namespace vantrel::core::sqlite
