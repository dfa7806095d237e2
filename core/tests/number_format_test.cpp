/*
 * Tests format_number, which renders a double as plain positional decimal with no exponent. A
 * fixed table pins the exact text for edge values: signed zero, subnormals, the largest finite
 * value, NaN and the infinities. A seeded random sweep then checks each finite output three ways.
 * The text may hold only digits, sign and point, it must parse back to the same bits, and it must
 * have exactly as many significant digits as the shortest printf form that round-trips.
 */
#include "number_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace vantrel::core {
namespace {

TEST(FormatNumber, Table) {
    struct Case {
        double value;
        std::string text;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {1e21, "1000000000000000000000"},
        {1e22, "10000000000000000000000"},
        {1e23, "100000000000000000000000"},  // shortest digits, not the exact binary value
        {1e-7, "0.0000001"},
        {-1e-7, "-0.0000001"},
        {0.000123, "0.000123"},
        {0.001, "0.001"},
        {0.0, "0"},
        {-0.0, "-0"},
        {10.0, "10"},
        {100.0, "100"},
        {1e15, "1000000000000000"},
        {1.5, "1.5"},
        {-2.0, "-2"},
        {0.25, "0.25"},
        {-1234.5678, "-1234.5678"},
        {4.35, "4.35"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {9007199254740994.0, "9007199254740994"},
        {123456789012345680000.0, "123456789012345680000"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {2.2250738585072014e-308, "0." + std::string(307, '0') + "22250738585072014"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
        {-1.7976931348623157e308, "-17976931348623157" + std::string(292, '0')},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_number(c.value), c.text);
    }
}

// Significant digits of a positional decimal: leading zeros and the point dropped.
int significant_digits(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    size_t first = digits.find_first_not_of('0');
    size_t last = digits.find_last_not_of('0');
    // Text with no nonzero digit, such as "0" or "-0", counts as one digit; "0.000123" gives
    // digits "0000123", first nonzero at 4, last at 6, so 3.
    return first == std::string::npos ? 1 : static_cast<int>(last - first + 1);
}

// The fewest significant digits that convert back, found by printf rounding.
int fewest_round_trip_digits(double value) {
    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision) {
        // A precision of p-1 in %e prints p significant digits; for 0.1, precision 1 prints
        // "1e-01", which parses back to 0.1, so 1 is returned.
        std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, value);
        if (std::strtod(buffer, nullptr) == value) return precision;
    }
    return 17;
}

void expect_shortest_positional(double value) {
    std::string text = format_number(value);
    ASSERT_EQ(text.find_first_not_of("-0123456789."), std::string::npos) << text;
    // Comparing bit patterns rather than values also tells -0 from 0.
    ASSERT_EQ(std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr)), std::bit_cast<uint64_t>(value)) << text;
    ASSERT_EQ(significant_digits(text), fewest_round_trip_digits(value)) << text;
    // Whole numbers must print without a point; any other value must end in a nonzero digit, so no
    // trailing zeros pad the fraction.
    if (value == std::trunc(value)) {
        ASSERT_EQ(text.find('.'), std::string::npos) << text;
    } else {
        ASSERT_NE(text.back(), '0') << text;
    }
}

TEST(FormatNumber, RoundTripsWithTheFewestDigitsAndNoExponent) {
    // The fixed seed makes every run check the same values.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> everyday(-1e6, 1e6);
    for (int i = 0; i < 20000; ++i) {
        // Reinterpreting random bits reaches every exponent, subnormals included; the NaN and
        // infinity patterns this yields are skipped because they have no positional form.
        double any_bits = std::bit_cast<double>(random());
        if (std::isfinite(any_bits)) expect_shortest_positional(any_bits);
        expect_shortest_positional(everyday(random));
        // Values rounded to hundredths are rarely exact in binary, so they check that the short
        // decimal is printed rather than the longer binary expansion.
        expect_shortest_positional(std::round(everyday(random) * 100) / 100);
    }
}

}  // namespace
}  // namespace vantrel::core
