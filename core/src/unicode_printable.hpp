#pragma once
// Whether a character is shown as itself in the debug form of texts and paths.
namespace vantrel::core {

// False for control, format, surrogate, private-use and unassigned code points,
// line and paragraph separators, and every space character other than U+0020;
// true for everything else up to U+10FFFF.
bool is_printable(char32_t code_point);

}  // namespace vantrel::core
