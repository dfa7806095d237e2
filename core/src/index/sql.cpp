#include "index/sql.hpp"

namespace vantrel::core::sqlite {

std::string quote_identifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    quoted += '"';
    return quoted;
}

std::string rtree_table(const std::string& table, const std::string& column) {
    return "rtree_" + table + "_" + column;
}

las::Expected<Statement, std::string> prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK) return las::fail(std::string(last_message(db)));
    return statement;
}

las::Expected<void, std::string> exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : last_message(db);
        sqlite3_free(message);
        return las::fail(std::move(text));
    }
    return {};
}

las::Expected<void, std::string> run(sqlite3* db, sqlite3_stmt* statement) {
    int code = sqlite3_step(statement);
    while (code == SQLITE_ROW) code = sqlite3_step(statement);
    if (code != SQLITE_DONE) return las::fail(std::string(last_message(db)));
    return {};
}

las::Expected<Connection, std::string> open(const std::filesystem::path& path, int flags) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // SQLite hands back a handle even when the open fails; it is closed here too.
    Connection connection(raw);
    if (code != SQLITE_OK) return las::fail(raw ? std::string(last_message(raw)) : std::string(sqlite3_errstr(code)));
    return connection;
}

}  // namespace vantrel::core::sqlite
