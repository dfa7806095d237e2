#pragma once
// Seconds as the statistics texts print them: fixed point with two decimals.
#include <string>

namespace vantrel::bindings {

// The nearest two-decimal value to the exact binary value, a tie going to the even
// digit; never an exponent (e.g. 0.5 -> "0.50", 12.345678 -> "12.35").
std::string format_two_decimals(double value);

}  // namespace vantrel::bindings
