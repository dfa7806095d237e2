#include "index/stored_layouts.hpp"

#include "index/sql.hpp"
#include "vantrel_io/location.hpp"

namespace vantrel::core::stored_layouts {
namespace {

bool table_exists(sqlite3* db) {
    auto statement = sqlite::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!statement) return false;
    sqlite3_bind_text(statement->get(), 1, kTable, -1, SQLITE_STATIC);
    return sqlite3_step(statement->get()) == SQLITE_ROW;
}

las::Expected<void, std::string> create(sqlite3* db) {
    const std::string table = sqlite::quote_identifier(kTable);
    auto created = sqlite::exec(db,
                                "CREATE TABLE IF NOT EXISTS " + table +
                                    " (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, location TEXT NOT NULL UNIQUE,"
                                    " size INTEGER NOT NULL, etag TEXT, last_modified TEXT, ranges BLOB NOT NULL)");
    if (!created) return created;
    auto listed = sqlite::prepare(db,
                                  "INSERT OR IGNORE INTO gpkg_contents (table_name, data_type, identifier, description)"
                                  " VALUES (?1, 'attributes', ?1, ?2)");
    if (!listed) return las::fail(listed.error());
    sqlite3_bind_text(listed->get(), 1, kTable, -1, SQLITE_STATIC);
    sqlite3_bind_text(listed->get(), 2,
                      "bytes of each remote tile's header, VLRs, chunk table or COPC hierarchy pages, with the "
                      "object's size, ETag and Last-Modified when they were read (vantrel)",
                      -1, SQLITE_STATIC);
    return sqlite::run(db, listed->get());
}

void bind_optional_text(sqlite3_stmt* statement, int index, const std::string& text) {
    if (text.empty()) {
        sqlite3_bind_null(statement, index);
    } else {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
}

std::string column_text_or_empty(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

las::Expected<void, std::string> add(sqlite3* db, std::span<const Row> rows) {
    if (rows.empty()) return {};
    if (auto created = create(db); !created) return created;
    auto statement = sqlite::prepare(db, "INSERT OR REPLACE INTO " + sqlite::quote_identifier(kTable) +
                                             " (location, size, etag, last_modified, ranges) VALUES (?, ?, ?, ?, ?)");
    if (!statement) return las::fail(statement.error());
    sqlite3_stmt* s = statement->get();
    for (const Row& row : rows) {
        const std::vector<uint8_t> blob = io::encode_ranges(row.layout->ranges);
        sqlite3_bind_text(s, 1, row.location->data(), static_cast<int>(row.location->size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(row.layout->size));
        bind_optional_text(s, 3, row.layout->etag);
        bind_optional_text(s, 4, row.layout->last_modified);
        sqlite3_bind_blob(s, 5, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        if (auto done = sqlite::run(db, s); !done) return las::fail(*row.location + ": " + done.error());
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    return {};
}

las::Expected<void, std::string> attach(sqlite3* db, std::vector<TileInfo>& tiles, std::size_t budget) {
    bool any_remote = false;
    for (const TileInfo& tile : tiles) any_remote = any_remote || io::is_remote(tile.location);
    if (!any_remote || !table_exists(db)) return {};
    auto statement = sqlite::prepare(db, "SELECT size, etag, last_modified, ranges FROM " +
                                             sqlite::quote_identifier(kTable) + " WHERE location = ?");
    if (!statement) return las::fail(statement.error());
    sqlite3_stmt* s = statement->get();
    std::size_t held = 0;
    for (TileInfo& tile : tiles) {
        if (!io::is_remote(tile.location)) continue;
        if (held >= budget) break;
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, tile.location.data(), static_cast<int>(tile.location.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) continue;
        if (rc != SQLITE_ROW) return las::fail(std::string(sqlite3_errmsg(db)));
        const sqlite3_int64 size = sqlite3_column_int64(s, 0);
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(s, 3));
        const std::size_t blob_size = static_cast<std::size_t>(sqlite3_column_bytes(s, 3));
        if (size <= 0 || blob == nullptr) continue;
        auto ranges = io::decode_ranges({blob, blob_size}, static_cast<uint64_t>(size));
        if (!ranges || ranges->empty()) continue;
        auto layout = std::make_shared<io::StoredLayout>();
        layout->size = static_cast<uint64_t>(size);
        layout->etag = column_text_or_empty(s, 1);
        layout->last_modified = column_text_or_empty(s, 2);
        layout->ranges = std::move(*ranges);
        // Without a validator the bytes could never be told from another version's.
        if (layout->etag.empty() && layout->last_modified.empty()) continue;
        held += blob_size;
        tile.stored_layout = std::move(layout);
    }
    return {};
}

}  // namespace vantrel::core::stored_layouts
