#pragma once
// The output path template of --each: text with attribute names in braces
// (`plots/{fid}.laz`, `plots/{region}/{name}.laz`), `{{` and `}}` for literal braces.
// `{fid}` is the feature id. A value put into the path must stay one piece of a file
// name: it never holds a '/' or a NUL, is never empty, and never makes a folder or
// file name that is "." or "..". The template's own text is the user's and is taken
// as written (`../out/{fid}.laz` is fine).
#include <cstdint>
#include <string>
#include <vector>

#include "las/expected.hpp"

namespace vantrel::cli {

class OutputTemplate {
public:
    // Fails on an unclosed '{', a lone '}', an empty name, no name at all (every
    // feature would name the same file) or a template ending in '/'.
    static las::Expected<OutputTemplate, std::string> parse(const std::string& text);

    // The attribute names the template uses, each once, in order of first use; "fid"
    // among them when the template names the feature id.
    const std::vector<std::string>& names() const noexcept { return names_; }

    // The path for one feature: `values` aligned with names() (the feature id's entry
    // holds its text too). Fails with a sentence naming the attribute and the value.
    las::Expected<std::string, std::string> expand(const std::vector<std::string>& values) const;

    const std::string& text() const noexcept { return text_; }

private:
    // Literal text, or the index into names_ of a value (when is_name).
    struct Piece {
        bool is_name = false;
        std::string text;
        std::size_t name = 0;
    };

    std::string text_;
    std::vector<Piece> pieces_;
    std::vector<std::string> names_;
};

}  // namespace vantrel::cli
