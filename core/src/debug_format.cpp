#include "debug_format.hpp"

#include <cstdint>
#include <cstdio>

#include "unicode_printable.hpp"

namespace vantrel::core {
namespace {

// Length of the well-formed UTF-8 sequence that starts at text[i], with its code
// point, or 0 when none starts there. Overlong forms, surrogates and code points
// above U+10FFFF are not well-formed.
size_t utf8_sequence(std::string_view text, size_t i, char32_t& code_point) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    size_t length = 0;
    // The range allowed for the second byte; the later ones are always 80..BF.
    uint8_t second_low = 0x80;
    uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) second_low = 0xA0;   // overlong
        if (lead == 0xED) second_high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;   // overlong
        if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (length > text.size() - i) return 0;
    for (size_t k = 1; k < length; ++k) {
        const uint8_t next = byte(i + k);
        const uint8_t low = k == 1 ? second_low : uint8_t{0x80};
        const uint8_t high = k == 1 ? second_high : uint8_t{0xBF};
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
    char escape[16];
    for (size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const size_t length = utf8_sequence(bytes, i, c);
        if (length == 0) {
            // Resuming at the next byte is enough: the bytes a broken sequence
            // swallows are continuation bytes, which never start a valid one.
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(bytes[i])));
            out += escape;
            ++i;
            continue;
        }
        switch (c) {
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\0': out += "\\0"; break;
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            default:
                if (is_printable(c)) {
                    out.append(bytes.substr(i, length));
                } else {
                    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
                    out += escape;
                }
        }
        i += length;
    }
    out += '"';
    return out;
}

}  // namespace vantrel::core
