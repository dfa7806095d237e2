#pragma once
// extract --shapes FILE --each TEMPLATE: one output per shape, every shape extracted in
// one pass over the tiles.
#include <string>

#include "filter_options.hpp"
#include "geometry_options.hpp"

namespace vantrel::cli {

struct EachRequest {
    std::string index;
    std::string output_template;
    int verbosity = 0;
    bool strict = false;
    bool json = false;
    const GeometryOptions* geometry = nullptr;  // --shapes given
    const FilterOptions* filter = nullptr;
};

// Reads the shapes, names each one's output from the template, checks the outputs (no
// unsafe or shared names) and creates their missing folders, all before any tile is
// read; then extracts and reports. Returns the exit status.
int run_extract_each(const EachRequest& request);

}  // namespace vantrel::cli
