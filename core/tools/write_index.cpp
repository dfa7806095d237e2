// write_index: a tile index written through TileIndexWriter, for tests and benchmarks
// that need a well-formed index of given rows (footprints their own, files that may
// not exist).
//
//   write_index INDEX < ROWS
//
// Each line of ROWS is a location, a tab, then the footprint as min x, min y, max x,
// max y (tab-separated, any text strtod reads, so Python's repr of a float comes back
// exactly). Rows keep their order; locations must differ. An existing INDEX is
// replaced. The layer's CRS is undefined (srs_id 0). On failure prints the reason on
// stderr and exits 1.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "index/writer.hpp"

namespace {

using namespace vantrel::core;

int failure(const std::string& message) {
    std::fprintf(stderr, "write_index: %s\n", message.c_str());
    return 1;
}

// "location\tmin_x\tmin_y\tmax_x\tmax_y", or false.
bool parse_row(const std::string& line, IndexEntry& entry) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (fields.size() != 5) return false;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        values[i] = std::strtod(fields[i + 1].c_str(), &end);
        if (end == fields[i + 1].c_str() || *end != '\0') return false;
    }
    entry = IndexEntry{fields[0], Rect{values[0], values[1], values[2], values[3]}};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return failure("usage: write_index INDEX < ROWS");
    std::vector<IndexEntry> entries;
    for (std::string line; std::getline(std::cin, line);) {
        IndexEntry entry;
        if (!parse_row(line, entry)) return failure("not a row: " + line);
        entries.push_back(std::move(entry));
    }
    const std::filesystem::path path(argv[1]);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    const LayerCrs undefined;
    auto index = TileIndexWriter::create(path, undefined);
    if (!index) return failure(index.error().to_string());
    if (auto added = index->add(entries, undefined.srs_id); !added) return failure(added.error().to_string());
    if (auto committed = index->commit(); !committed) return failure(committed.error().to_string());
    return 0;
}
