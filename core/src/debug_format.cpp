#include "debug_format.hpp"

#include <cstdint>
#include <cstdio>

namespace vantrel::core {
namespace {

// Control, format and separator characters, and the non-characters, are shown by code point.
bool is_printable(uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
        c == 0x180E) return false;
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F))
        return false;
    if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE) return false;
    if (c >= 0xE0000 && c <= 0xE0FFF) return false;
    return true;
}

// Length of the valid UTF-8 sequence at `text[i]`, or 0 when the byte there starts none.
size_t utf8_sequence(std::string_view text, size_t i, uint32_t& code_point) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t lead = byte(i);
    if (lead < 0x80) { code_point = lead; return 1; }
    size_t length;
    uint32_t lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; code_point = lead & 0x1F; }
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3; code_point = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4; code_point = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else return 0;
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        uint8_t next = byte(i + k);
        uint32_t low = k == 1 ? lower : 0x80, high = k == 1 ? upper : 0xBF;
        if (next < low || next > high) return 0;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    return length;
}

}  // namespace

std::string debug_quote(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    char hex[16];
    for (size_t i = 0; i < bytes.size();) {
        uint32_t c = 0;
        size_t length = utf8_sequence(bytes, i, c);
        if (length == 0) {
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<uint8_t>(bytes[i]));
            out += hex;
            ++i;
            continue;
        }
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (is_printable(c)) {
                    out.append(bytes.substr(i, length));
                } else {
                    std::snprintf(hex, sizeof hex, "\\u{%x}", c);
                    out += hex;
                }
        }
        i += length;
    }
    out += '"';
    return out;
}

}  // namespace vantrel::core
