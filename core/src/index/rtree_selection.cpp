#include "index/rtree_selection.hpp"

#include "index/float32_bounds.hpp"
#include "index/sql.hpp"

namespace vantrel::core {
namespace {

// One row, holding the integer primary key's name, when the extension is registered
// for the column and the R-tree table exists; NULL instead of the name when the
// table has no single INTEGER primary key (the column the R-tree's ids refer to).
// Only metadata is read.
constexpr const char* kFindRtree =
    "SELECT (SELECT name FROM pragma_table_info(?1) WHERE pk = 1 AND upper(type) = 'INTEGER'"
    " AND NOT EXISTS (SELECT 1 FROM pragma_table_info(?1) WHERE pk > 1))"
    " FROM gpkg_extensions"
    " WHERE table_name = ?1 AND column_name = ?2 AND extension_name = 'gpkg_rtree_index'"
    " AND EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?3)";

bool bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
    return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

// The integer primary key of `table` when its R-tree for `column` is there to use.
std::optional<std::string> rtree_key_column(sqlite3* db, const std::string& table, const std::string& column,
                                            const std::string& rtree) {
    // No gpkg_extensions table, or any other failure here, means no R-tree to use.
    auto statement = sqlite::prepare(db, kFindRtree);
    if (!statement) return std::nullopt;
    sqlite3_stmt* stmt = statement->get();
    if (!bind_text(stmt, 1, table) || !bind_text(stmt, 2, column) || !bind_text(stmt, 3, rtree)) return std::nullopt;
    if (sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_type(stmt, 0) != SQLITE_TEXT) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    return std::string(name, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
}

}  // namespace

std::optional<sqlite::Statement> prepare_rtree_selection(sqlite3* db, const std::string& table,
                                                         const std::string& column) {
    const std::string rtree = sqlite::rtree_table(table, column);
    const auto key = rtree_key_column(db, table, column, rtree);
    if (!key) return std::nullopt;
    // The R-tree drives the join (CROSS JOIN keeps SQLite from reordering it) and each
    // entry it finds is looked up by key, so the work follows the rows found rather
    // than the rows stored. Columns 0 and 1 are named as in the whole-table read, for
    // the same failure texts; column 2 is the row's key.
    const std::string key_column = "t." + sqlite::quote_identifier(*key);
    const std::string sql = "SELECT t.location, t." + sqlite::quote_identifier(column) + ", r.id FROM " +
                            sqlite::quote_identifier(rtree) + " AS r CROSS JOIN " + sqlite::quote_identifier(table) +
                            " AS t ON " + key_column + " = r.id" +
                            " WHERE r.maxx >= ?1 AND r.minx <= ?2 AND r.maxy >= ?3 AND r.miny <= ?4"
                            " ORDER BY " + key_column;
    auto statement = sqlite::prepare(db, sql);
    if (!statement) return std::nullopt;
    return std::move(*statement);
}

std::optional<std::string> bind_rtree_window(sqlite3* db, sqlite3_stmt* selection, const Rect& window) {
    // A row's entry holds float32 bounds, each a float32 neighbour of its true bound:
    // rounded outward as a rule, but writers also round to nearest, to zero below the
    // smallest float32 steps, or to infinity beyond the largest value. So a stored max
    // is at least float32_at_or_below(true max), and whenever the true max reaches the
    // window's min, that is at least float32_at_or_below(window min), the rounding
    // being monotonic: `stored max >= ?1` keeps the row. The same holds for the mins
    // with the float32 above. SQLite compares a stored float32 with a bound double
    // exactly, in doubles.
    const double bounds[4] = {float32_at_or_below(window.min_x), float32_at_or_above(window.max_x),
                              float32_at_or_below(window.min_y), float32_at_or_above(window.max_y)};
    for (int i = 0; i < 4; ++i) {
        if (sqlite3_bind_double(selection, i + 1, bounds[i]) != SQLITE_OK) return std::string(sqlite::last_message(db));
    }
    return std::nullopt;
}

}  // namespace vantrel::core
