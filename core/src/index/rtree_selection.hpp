#pragma once
// Finding a feature table's rows through its GeoPackage R-tree instead of reading
// them all.
#include <sqlite3.h>

#include <optional>
#include <string>

#include "geometry/traits.hpp"
#include "index/sqlite_handle.hpp"

namespace vantrel::core {

// A prepared statement over `table` that returns `location`, the geometry `column`
// and the feature id of each row whose R-tree entry overlaps the window bound with
// bind_rtree_window, in feature-id order, which is the order of a whole-table read.
// Nothing when the table has no R-tree to use: no gpkg_extensions row registering
// `gpkg_rtree_index` for (table, column), no table rtree_<table>_<column>, no single
// INTEGER primary key, or a statement SQLite refuses to prepare; the caller then
// reads the whole table, which also reports whatever is wrong with it.
std::optional<sqlite::Statement> prepare_rtree_selection(sqlite3* db, const std::string& table,
                                                         const std::string& column);

// Binds `window`, rounded outward to float32 values, to a statement from
// prepare_rtree_selection. Returns SQLite's message on failure.
std::optional<std::string> bind_rtree_window(sqlite3* db, sqlite3_stmt* selection, const Rect& window);

}  // namespace vantrel::core
