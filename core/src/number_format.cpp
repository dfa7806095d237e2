/*
 * Formats a double in plain positional decimal, with no exponent, using the shortest digits that
 * read back to the same value. NaN and infinities are spelled out. Any other value is printed in
 * scientific form, split into sign, digits and exponent, and laid out again. For example, 1.5e-3
 * gives "1.5e-03", which becomes digits "15" with point -2 and then "0.0015".
 */
#include "number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vantrel::core {

std::string format_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+21", then laid out positionally.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<size_t>(end - buffer));

    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    size_t e_pos = text.find('e');
    int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
    std::string digits;
    for (char c : text.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    // value = 0.d1d2d3... * 10^(exponent + 1)
    int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    // Zero is the only value whose digits reduce to "0", and its sign bit chooses between "0" and
    // "-0".
    if (digits == "0") out = value == 0.0 && std::signbit(value) ? "-0" : "0";
    return out;
}

}  // namespace vantrel::core
