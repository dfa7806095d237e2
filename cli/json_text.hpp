#pragma once
// JSON text for what the command prints with --json.
#include <string>
#include <string_view>

namespace vantrel::cli {

// `bytes` as a JSON string, quotes included: quotes, backslashes and control characters
// escaped, valid UTF-8 passed through, and each byte that is not part of valid UTF-8
// (a path may hold any) written as U+FFFD.
std::string json_string(std::string_view bytes);

}  // namespace vantrel::cli
