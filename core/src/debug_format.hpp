#pragma once
// The debug form of text and paths: double quotes around the bytes, with
// \t \r \n \0 \" \\ escaped, other non-printable characters as \u{hex}, and every
// byte that is not part of valid UTF-8 as \xHH.
#include <string>
#include <string_view>

namespace vantrel::core {

std::string debug_quote(std::string_view bytes);

}  // namespace vantrel::core
