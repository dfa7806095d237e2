#include "text_field.hpp"

#include <algorithm>
#include <optional>

namespace las::text {
namespace {

struct Utf8Fault {
    size_t valid_up_to = 0;
    std::optional<size_t> error_len;  // none: the text ends inside a sequence
};

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Finds the first fault; the length of an invalid sequence is its maximal prefix that
// could still have started a valid character (1 to 3 bytes).
std::optional<Utf8Fault> first_fault(std::span<const uint8_t> text, size_t from = 0) {
    size_t i = from;
    const size_t n = text.size();
    while (i < n) {
        const uint8_t first = text[i];
        if (first < 0x80) {
            ++i;
            continue;
        }
        size_t width = 0;
        uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (first >= 0xC2 && first <= 0xDF) {
            width = 2;
        } else if (first >= 0xE0 && first <= 0xEF) {
            width = 3;
            if (first == 0xE0) low = 0xA0;
            if (first == 0xED) high = 0x9F;
        } else if (first >= 0xF0 && first <= 0xF4) {
            width = 4;
            if (first == 0xF0) low = 0x90;
            if (first == 0xF4) high = 0x8F;
        } else {
            return Utf8Fault{i, 1};
        }
        for (size_t k = 1; k < width; ++k) {
            if (i + k >= n) return Utf8Fault{i, std::nullopt};
            const uint8_t byte = text[i + k];
            const bool ok = k == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
            if (!ok) return Utf8Fault{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

std::string decimal_list(std::span<const uint8_t> bytes) {
    std::string out = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

Error format_error(std::string message) { return {ErrorKind::Format, std::move(message)}; }

}  // namespace

Result<std::string> decode_strict(std::span<const uint8_t> field) {
    const auto nul = std::find(field.begin(), field.end(), uint8_t{0});
    if (std::any_of(nul, field.end(), [](uint8_t b) { return b != 0; })) {
        return fail(format_error("the bytes are not zero-filled: " + decimal_list(field)));
    }
    const auto text = field.first(static_cast<size_t>(nul - field.begin()));
    if (auto fault = first_fault(text)) {
        if (fault->error_len) {
            return fail(format_error("invalid utf-8 sequence of " + std::to_string(*fault->error_len) +
                                     " bytes from index " + std::to_string(fault->valid_up_to)));
        }
        return fail(format_error("incomplete utf-8 byte sequence from index " +
                                 std::to_string(fault->valid_up_to)));
    }
    std::string out(text.begin(), text.end());
    if (std::any_of(text.begin(), text.end(), [](uint8_t b) { return b >= 0x80; })) {
        return fail(format_error("this string is not ascii: " + out));
    }
    return out;
}

std::string decode_lossy(std::span<const uint8_t> field) {
    if (auto strict = decode_strict(field)) return std::move(*strict);
    std::string out;
    out.reserve(field.size());
    size_t i = 0;
    while (i < field.size()) {
        auto fault = first_fault(field, i);
        const size_t good_end = fault ? fault->valid_up_to : field.size();
        out.append(field.begin() + static_cast<std::ptrdiff_t>(i),
                   field.begin() + static_cast<std::ptrdiff_t>(good_end));
        if (!fault) break;
        out += "\xEF\xBF\xBD";
        i = good_end + fault->error_len.value_or(field.size() - good_end);
    }
    return out;
}

Result<void> encode(const std::string& value, std::span<uint8_t> field) {
    if (value.size() > field.size()) {
        return fail(Error{ErrorKind::Format, "string is too long for a slice of length " +
                                                 std::to_string(field.size()) + ": " + value});
    }
    std::fill(field.begin(), field.end(), uint8_t{0});
    std::copy(value.begin(), value.end(), field.begin());
    return {};
}

}  // namespace las::text
