#pragma once
// The debug form of paths. Two properties: the form is printable, valid UTF-8 in
// double quotes, and reading its escapes back gives exactly the bytes quoted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "debug_format.hpp"
#include "check.hpp"

namespace vantrel::fuzz {

namespace detail {

inline bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<uint8_t>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        uint32_t cp = len == 1 ? b : (b & (0x7F >> len));
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<uint8_t>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

inline void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes a debug form stands for; none when the form breaks its own grammar
// (\u{} digits in lower case, \x digits in upper case).
inline std::optional<std::string> unquote(std::string_view form) {
    if (form.size() < 2 || form.front() != '"' || form.back() != '"') return std::nullopt;
    form = form.substr(1, form.size() - 2);
    std::string out;
    for (size_t i = 0; i < form.size(); ++i) {
        const char c = form[i];
        if (c == '"') return std::nullopt;  // a bare quote inside
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == form.size()) return std::nullopt;
        switch (form[i]) {
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case '0': out += '\0'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'x': {
                if (i + 2 >= form.size()) return std::nullopt;
                const int hi = hex_value(form[i + 1]);
                const int lo = hex_value(form[i + 2]);
                if (hi < 0 || lo < 0 || (form[i + 1] >= 'a') || (form[i + 2] >= 'a')) return std::nullopt;
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            case 'u': {
                if (i + 1 >= form.size() || form[i + 1] != '{') return std::nullopt;
                size_t end = form.find('}', i + 2);
                if (end == std::string_view::npos || end == i + 2 || end - (i + 2) > 6) return std::nullopt;
                uint32_t cp = 0;
                for (size_t k = i + 2; k < end; ++k) {
                    const int v = hex_value(form[k]);
                    if (v < 0 || (form[k] >= 'A' && form[k] <= 'F')) return std::nullopt;
                    cp = cp * 16 + static_cast<uint32_t>(v);
                }
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
                append_utf8(out, cp);
                i = end;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace detail

inline int debug_quote_one_input(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string form = core::debug_quote(bytes);
    VANTREL_FUZZ_CHECK(detail::valid_utf8(form));
    for (char c : form) {
        const auto b = static_cast<uint8_t>(c);
        VANTREL_FUZZ_CHECK(b >= 0x20 && b != 0x7F);  // control characters never pass raw
    }
    const std::optional<std::string> back = detail::unquote(form);
    VANTREL_FUZZ_CHECK(back.has_value());
    VANTREL_FUZZ_CHECK(*back == bytes);
    return 0;
}

}  // namespace vantrel::fuzz
