#include "output_template.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace vantrel::cli {

namespace {

std::string quoted(const std::string& text) {
    std::string shown = "\"";
    for (char c : text) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

}  // namespace

las::Expected<OutputTemplate, std::string> OutputTemplate::parse(const std::string& text) {
    const std::string where = "--each " + quoted(text) + ": ";
    OutputTemplate parsed;
    parsed.text_ = text;
    std::string literal;
    const auto flush_literal = [&] {
        if (!literal.empty()) parsed.pieces_.push_back({false, std::move(literal), 0});
        literal.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                literal += '}';
                ++i;
                continue;
            }
            return las::fail(where + "a '}' without its '{' (write '}}' for a brace)");
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            literal += '{';
            ++i;
            continue;
        }
        const std::size_t close = text.find('}', i + 1);
        if (close == std::string::npos) return las::fail(where + "a '{' without its '}'");
        std::string name = text.substr(i + 1, close - i - 1);
        if (name.empty()) return las::fail(where + "an empty attribute name '{}'");
        if (name.find('{') != std::string::npos) return las::fail(where + "a '{' inside an attribute name");
        flush_literal();
        const auto known = std::find(parsed.names_.begin(), parsed.names_.end(), name);
        const std::size_t index = static_cast<std::size_t>(known - parsed.names_.begin());
        if (known == parsed.names_.end()) parsed.names_.push_back(std::move(name));
        parsed.pieces_.push_back({true, {}, index});
        i = close;
    }
    flush_literal();
    if (parsed.names_.empty()) {
        return las::fail(where + "names no attribute, so every shape would write the same file (e.g. plots/{fid}.laz)");
    }
    if (text.ends_with('/')) return las::fail(where + "names a folder; end it with a file name (e.g. plots/{fid}.laz)");
    return parsed;
}

las::Expected<std::string, std::string> OutputTemplate::expand(const std::vector<std::string>& values) const {
    for (std::size_t n = 0; n < names_.size(); ++n) {
        const std::string& value = values.at(n);
        const std::string what = "the value " + quoted(value) + " of " + names_[n];
        if (value.empty()) return las::fail(names_[n] + " is empty, which cannot name a file");
        if (value.find('/') != std::string::npos) return las::fail(what + " holds a '/'");
        if (value.find('\0') != std::string::npos) return las::fail(what + " holds a NUL character");
    }
    // Each folder or file name a value took part in must be a name, not "." or "..".
    std::string path;
    std::vector<bool> from_value;  // per character of path
    for (const Piece& piece : pieces_) {
        const std::string& text = piece.is_name ? values[piece.name] : piece.text;
        path += text;
        from_value.insert(from_value.end(), text.size(), piece.is_name);
    }
    std::size_t begin = 0;
    while (begin <= path.size()) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        const std::string component = path.substr(begin, end - begin);
        const auto first = from_value.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = from_value.begin() + static_cast<std::ptrdiff_t>(end);
        const bool has_value = std::find(first, last, true) != last;
        if (has_value && (component == "." || component == "..")) {
            return las::fail("the values make the path component " + quoted(component) + " in " + quoted(path));
        }
        begin = end + 1;
    }
    return path;
}

}  // namespace vantrel::cli
