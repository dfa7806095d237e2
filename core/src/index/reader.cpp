#include "index/reader.hpp"

#include "index/geometry_blob.hpp"
#include "index/row_value.hpp"
#include "index/rtree_selection.hpp"
#include "index/sql.hpp"
#include "index/stored_layouts.hpp"

namespace vantrel::core {
namespace {

// Never SQLITE_OPEN_CREATE: a mistyped path would leave an empty database behind, and
// every later run would fail on it with "no such table".
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8042);
constexpr int kBusyTimeoutMs = 5000;

// Every row `statement` steps to, as tiles: column 0 the location, column 1 the
// geometry blob, and column 2, where there is one, the row's key; without it a row is
// known by its place in the statement's rows.
Result<std::vector<SelectedRow>> read_rows(sqlite3* db, sqlite3_stmt* stmt) {
    std::vector<SelectedRow> tiles;
    const bool keyed = sqlite3_column_count(stmt) > 2;
    int64_t place = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const int64_t row = keyed ? sqlite3_column_int64(stmt, 2) : place++;
        auto location = sqlite::column_text(stmt, 0);
        if (!location) return fail(Error::tile_query(std::move(location).error()));
        auto blob = sqlite::column_blob(stmt, 1);
        if (!blob) return fail(Error::tile_query(std::move(blob).error()));
        auto bounds = TileIndexReader::extract_bounds_from_blob(*blob);
        if (!bounds) return fail(Error::tile_query(bounds.error().to_string()));
        tiles.push_back(SelectedRow{row, TileInfo{std::string(*location), *bounds}});
    }
    if (rc != SQLITE_DONE) return fail(Error::tile_query(sqlite::last_message(db)));
    return tiles;
}

}  // namespace

Result<TileIndexReader> TileIndexReader::open(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
        return fail(Error::geo_package_open("nul byte found in provided data at position: " +
                                                     std::to_string(nul)));
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(text.c_str(), &raw, kOpenFlags, nullptr);
    // SQLite hands back a handle even when the open fails; it is closed here too.
    sqlite::Connection connection(raw);
    if (rc != SQLITE_OK) {
        std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        if ((rc & 0xFF) == SQLITE_CANTOPEN) {
            std::error_code ignored;
            message = std::filesystem::exists(path, ignored) ? message + ": " + text : "no such file: " + text;
        }
        return fail(Error::geo_package_open(std::move(message)));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    return TileIndexReader(path, std::move(connection));
}

Result<std::vector<std::string>> TileIndexReader::list_tables() const {
    sqlite3* db = connection_.get();
    auto statement = sqlite::prepare(db, "SELECT table_name FROM gpkg_contents WHERE data_type = 'features'");
    if (!statement) return fail(Error::tile_query(std::move(statement).error()));
    std::vector<std::string> names;
    int rc;
    while ((rc = sqlite3_step(statement->get())) == SQLITE_ROW) {
        auto name = sqlite::column_text(statement->get(), 0);
        if (!name) return fail(Error::tile_query(std::move(name).error()));
        names.emplace_back(*name);
    }
    if (rc != SQLITE_DONE) return fail(Error::tile_query(sqlite::last_message(db)));
    return names;
}

Result<std::string> TileIndexReader::find_geometry_column(const std::string& table) const {
    sqlite3* db = connection_.get();
    auto statement = sqlite::prepare(db, "SELECT column_name FROM gpkg_geometry_columns WHERE table_name = ?1");
    if (!statement) return fail(Error::tile_query(std::move(statement).error()));
    const auto not_found = [&](const std::string& why) {
        return fail(Error::tile_query("No geometry column found for table '" + table + "': " + why));
    };
    sqlite3_stmt* stmt = statement->get();
    if (sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        return not_found(sqlite::last_message(db));
    }
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return not_found("Query returned no rows");
    if (rc != SQLITE_ROW) return not_found(sqlite::last_message(db));
    auto column = sqlite::column_text(stmt, 0);
    if (!column) return not_found(column.error());
    return std::string(*column);
}

Result<TileSelector> TileIndexReader::selector(const std::optional<std::string>& table) const {
    std::string table_name;
    if (table) {
        table_name = *table;
    } else {
        auto tables = list_tables();
        if (!tables) return fail(std::move(tables).error());
        if (tables->empty()) return fail(Error::tile_query("No feature tables found"));
        table_name = std::move(tables->front());
    }
    auto column = find_geometry_column(table_name);
    if (!column) return fail(std::move(column).error());

    sqlite3* db = connection_.get();
    if (auto selection = prepare_rtree_selection(db, table_name, *column)) {
        return TileSelector(db, std::move(*selection), true);
    }
    const std::string sql = "SELECT location, " + sqlite::quote_identifier(*column) + " FROM " +
                            sqlite::quote_identifier(table_name);
    auto statement = sqlite::prepare(db, sql);
    if (!statement) return fail(Error::tile_query("Failed to prepare query: " + statement.error()));
    return TileSelector(db, std::move(*statement), false);
}

Result<std::vector<SelectedRow>> TileSelector::candidates(const IndexWindow& window) {
    sqlite3_stmt* stmt = statement_.get();
    // The last selection's outcome was taken from its own steps.
    sqlite3_reset(stmt);
    if (uses_rtree_) {
        // No window: the geometry meets nothing, so no row needs reading.
        if (!window) return std::vector<SelectedRow>{};
        if (auto error = bind_rtree_window(db_, stmt, *window)) return fail(Error::tile_query(std::move(*error)));
    }
    return read_rows(db_, stmt);
}

Result<void> TileIndexReader::attach_stored_layouts(std::vector<TileInfo>& tiles) const {
    auto attached = stored_layouts::attach(connection_.get(), tiles);
    if (!attached) return fail(Error::tile_query("Failed to read the stored tile layouts: " + attached.error()));
    return {};
}

Result<Rect> TileIndexReader::extract_bounds_from_blob(std::span<const uint8_t> blob) {
    return geometry_blob::decode_envelope(blob);
}

}  // namespace vantrel::core
