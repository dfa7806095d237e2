#include "debug_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantrel::core {
namespace {

using namespace std::string_literals;

TEST(DebugQuote, Table) {
    struct Case {
        const char* name;
        std::string input;
        std::string quoted;
    };
    // The NUL case uses the s suffix so the std::string keeps its embedded zero byte; a plain char
    // pointer would end at it.
    const Case cases[] = {
        {"empty", "", R"("")"},
        {"plain path", "tiles/a b.laz", R"("tiles/a b.laz")"},
        {"named escapes", "a\tb\rc\nd", R"("a\tb\rc\nd")"},
        {"NUL inside", "a\0b"s, R"("a\0b")"},
        {"quote and backslash", R"(C:\x "y")", R"("C:\\x \"y\"")"},
        {"single quote stays", "it's", R"("it's")"},
        {"other C0 control", "\x01\x1b", R"("\u{1}\u{1b}")"},
        {"DEL", "\x7f", R"("\u{7f}")"},
        {"C1 control", "\xc2\x85", R"("\u{85}")"},
        {"no-break space", "a\xc2\xa0" "b", R"("a\u{a0}b")"},
        {"soft hyphen, lower-case hex", "\xc2\xad", R"("\u{ad}")"},
        {"zero-width space", "\xe2\x80\x8b", R"("\u{200b}")"},
        {"line separator", "\xe2\x80\xa8", R"("\u{2028}")"},
        {"byte order mark", "\xef\xbb\xbf", R"("\u{feff}")"},
        {"private use", "\xee\x80\x80", R"("\u{e000}")"},
        {"unassigned", "\xcd\xb8", R"("\u{378}")"},
        {"last code point", "\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},
        {"two-byte letter kept", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"three-byte letters kept", "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
        {"four-byte symbol kept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"combining mark kept", "e\xcc\x81", "\"e\xcc\x81\""},
        {"ideographic full stop kept", "\xe3\x80\x82", "\"\xe3\x80\x82\""},
        {"byte never valid", "a\xff", R"("a\xFF")"},
        {"stray continuation", "\x80\xbf", R"("\x80\xBF")"},
        {"truncated, then ASCII", "\xe6\x97" "A", R"("\xE6\x97A")"},
        {"truncated at the end", "x\xf0\x9f\x98", R"("x\xF0\x9F\x98")"},
        {"overlong slash", "\xc0\xaf", R"("\xC0\xAF")"},
        {"overlong three-byte", "\xe0\x80\xaf", R"("\xE0\x80\xAF")"},
        {"surrogate", "\xed\xa0\x80", R"("\xED\xA0\x80")"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},
        {"valid right after invalid", "\xfe\xc3\xa9\n", "\"\\xFE\xc3\xa9\\n\""},
    };
    // Each failing row is reported under its name.
    for (const Case& c : cases) {
        EXPECT_EQ(debug_quote(c.input), c.quoted) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::core
