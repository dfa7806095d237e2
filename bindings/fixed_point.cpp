#include "fixed_point.hpp"

#include <cstdio>

namespace vantrel::bindings {

std::string format_two_decimals(double value) {
    // printf rounds the exact binary value (ties to even under the default rounding
    // mode). The largest double needs 309 digits before the point, plus sign, point,
    // two decimals and the terminator.
    char buffer[320];
    int length = std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace vantrel::bindings
