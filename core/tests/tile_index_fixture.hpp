#pragma once
// A well-formed tile index for the tests, written by the house's own writer (the one
// `vantrel index` uses): the layer `tiles` with its R-tree. Indexes that break a rule
// come from gpkg_fixture.hpp instead.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "index/writer.hpp"

namespace vantrel::test {

// Rows in order, locations all different (spell a file twice as "dir/./name" to list
// it twice). Replaces `path`. Returns "" on success, else what failed.
// `layouts`, when given, holds each row's stored layout (or null).
[[nodiscard]] inline std::string write_tile_index(
    const std::filesystem::path& path, const std::vector<std::pair<std::string, core::Rect>>& rows,
    const std::vector<std::shared_ptr<const io::StoredLayout>>& layouts = {}) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    const core::LayerCrs undefined;
    auto index = core::TileIndexWriter::create(path, undefined);
    if (!index) return index.error().to_string();
    std::vector<core::IndexEntry> entries;
    for (const auto& [location, footprint] : rows) entries.push_back({location, footprint, nullptr});
    for (std::size_t i = 0; i < layouts.size(); ++i) entries[i].stored_layout = layouts[i];
    if (auto added = index->add(entries, undefined.srs_id); !added) return added.error().to_string();
    if (auto committed = index->commit(); !committed) return committed.error().to_string();
    return "";
}

}  // namespace vantrel::test
