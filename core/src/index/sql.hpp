#pragma once
// The tile index's SQL, for reading and writing alike: identifiers quoted, statements
// prepared and stepped with the connection's message on failure, the GeoPackage
// R-tree's table name.
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "index/sqlite_handle.hpp"
#include "las/expected.hpp"

namespace vantrel::core::sqlite {

// With every embedded double quote doubled, a table or column name stays one
// identifier whatever it holds.
std::string quote_identifier(const std::string& name);

// The R-tree a GeoPackage names for a geometry column: rtree_<table>_<column>.
std::string rtree_table(const std::string& table, const std::string& column);

// The prepared statement, or the connection's message for why it could not be.
las::Expected<Statement, std::string> prepare(sqlite3* db, const std::string& sql);

// Runs SQL that returns no rows (several statements may follow each other).
las::Expected<void, std::string> exec(sqlite3* db, const std::string& sql);

// Steps `statement` to its end, its rows (if any) unread.
las::Expected<void, std::string> run(sqlite3* db, sqlite3_stmt* statement);

// Opens `path` with `flags` (sqlite3_open_v2's); the message says why it could not be.
las::Expected<Connection, std::string> open(const std::filesystem::path& path, int flags);

}  // namespace vantrel::core::sqlite
