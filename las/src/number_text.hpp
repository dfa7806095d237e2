#pragma once
// Doubles in failure texts: the shortest decimal that reads back as the same double,
// positional, integral values without a point, "NaN", "inf", "-inf", "-0".
#include <string>

namespace las {

std::string number_text(double value);
std::string number_text(float value);  // shortest digits of the float itself

}  // namespace las
