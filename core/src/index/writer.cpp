/*
 * Writes the tile index as a GeoPackage whose features layer holds one footprint polygon and one
 * unique location per tile. create builds a new file's schema and open_for_append instead checks
 * that an existing file's layer carries kLayerDescription. Both open their connection with the ST_
 * functions registered and begin an IMMEDIATE transaction that stays open across every add until
 * commit, so nothing written is committed before commit(). add inserts the footprint rows and then
 * the stored layouts. commit recomputes the layer's extent in gpkg_contents and ends the
 * transaction.
 */
#include "index/writer.hpp"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <variant>

#include "index/geometry_blob.hpp"
#include "index/sql.hpp"
#include "index/stored_layouts.hpp"

namespace vantrel::core {

namespace {

constexpr int32_t kGeoPackageApplicationId = 0x47504B47;  // "GPKG"
constexpr int kGeoPackageVersion = 10300;
// Marks the layer as ours in gpkg_contents, so --append refuses indexes it did not write.
constexpr const char* kLayerDescription = "vantrel tile index";

// Definition text of the WGS 84 row that create_schema inserts under srs_id 4326.
constexpr const char* kWgs84Definition =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],"
    "AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\","
    "0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]";

// Every failure of the public operations; the helpers below report SQLite's bare message.
las::Unexpected<Error> write_failure(std::string message) { return fail(Error::index_write(std::move(message))); }

// The R-tree virtual table's name is built from the layer table and geometry column; schema_sql
// creates it and names the triggers that fill it from the same two parts.
std::string rtree_name() { return sqlite::rtree_table(kTileTable, kGeometryColumn); }

// The SQL functions the R-tree triggers call. SQLite does not have them; every
// connection that writes to the layer registers them. They read the envelope of the
// geometry header, which every footprint written here carries.
std::optional<std::span<const uint8_t>> blob_of(sqlite3_value* value) {
    // A NULL or text argument yields nullopt, which each SQL function below returns as SQL NULL.
    if (sqlite3_value_type(value) != SQLITE_BLOB) return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_value_blob(value));
    return std::span(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// The pointer to member picks which Rect coordinate is returned, so one template body serves
// ST_MinX, ST_MaxX, ST_MinY and ST_MaxY; a blob whose envelope fails to decode gives NULL rather
// than an error.
template <double Rect::*Member>
void envelope_function(sqlite3_context* context, int, sqlite3_value** arguments) {
    const auto blob = blob_of(arguments[0]);
    if (!blob) return sqlite3_result_null(context);
    const Result<Rect> envelope = geometry_blob::decode_envelope(*blob);
    if (!envelope) return sqlite3_result_null(context);
    sqlite3_result_double(context, (*envelope).*Member);
}

void is_empty_function(sqlite3_context* context, int, sqlite3_value** arguments) {
    const auto blob = blob_of(arguments[0]);
    // A blob under 4 bytes, or a non-blob, gives NULL. In a trigger's WHEN clause NOT NULL is
    // still NULL, which counts as false, so such a row never reaches the R-tree.
    if (!blob || blob->size() < 4) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_int(context, geometry_blob::is_empty(*blob) ? 1 : 0);
}

// Registers five one-argument UTF-8 scalar functions marked deterministic and stops at the first
// that SQLite refuses, returning its message.
las::Expected<void, std::string> register_functions(sqlite3* db) {
    using Function = void (*)(sqlite3_context*, int, sqlite3_value**);
    const std::array<std::pair<const char*, Function>, 5> functions = {{
        {"ST_MinX", envelope_function<&Rect::min_x>},
        {"ST_MaxX", envelope_function<&Rect::max_x>},
        {"ST_MinY", envelope_function<&Rect::min_y>},
        {"ST_MaxY", envelope_function<&Rect::max_y>},
        {"ST_IsEmpty", is_empty_function},
    }};
    for (const auto& [name, function] : functions) {
        if (sqlite3_create_function(db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, function, nullptr,
                                    nullptr) != SQLITE_OK) {
            return las::fail(std::string(sqlite3_errmsg(db)));
        }
    }
    return {};
}

// The triggers call the ST_ functions, so a connection without them would fail each insert into
// the layer with SQLite's "no such function" error; registration is therefore part of opening.
las::Expected<sqlite::Connection, std::string> open_connection(const std::filesystem::path& path, int flags) {
    auto connection = sqlite::open(path, flags);
    if (!connection) return connection;
    if (auto registered = register_functions(connection->get()); !registered) return las::fail(registered.error());
    return connection;
}

// The whole GeoPackage schema as one script: the four metadata tables, the layer table, its R-tree
// and six triggers. Because location is UNIQUE, a second row with the same location fails its
// INSERT.
std::string schema_sql() {
    const std::string table = sqlite::quote_identifier(kTileTable);
    const std::string column = sqlite::quote_identifier(kGeometryColumn);
    const std::string rtree = sqlite::quote_identifier(rtree_name());
    const std::string trigger_prefix = "rtree_" + std::string(kTileTable) + "_" + kGeometryColumn;
    auto trigger = [&](const char* suffix) { return sqlite::quote_identifier(trigger_prefix + suffix); };
    // NEW.fid is the R-tree id, so each R-tree entry maps back to its layer row through fid.
    const std::string values = "VALUES (NEW.fid, ST_MinX(NEW." + column + "), ST_MaxX(NEW." + column +
                               "), ST_MinY(NEW." + column + "), ST_MaxY(NEW." + column + "));";
    // The script uses plain CREATE TABLE, so running it on a file that already holds these tables
    // fails with "table already exists".
    return
        "PRAGMA application_id = " + std::to_string(kGeoPackageApplicationId) + ";\n"
        "PRAGMA user_version = " + std::to_string(kGeoPackageVersion) + ";\n"
        "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER NOT NULL PRIMARY KEY,"
        " organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL,"
        " description TEXT);\n"
        "CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL,"
        " identifier TEXT UNIQUE, description TEXT DEFAULT '', last_change DATETIME NOT NULL"
        " DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')), min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE,"
        " srs_id INTEGER, CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));\n"
        "CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,"
        " geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL,"
        " CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name),"
        " CONSTRAINT uk_gc_table_name UNIQUE (table_name),"
        " CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),"
        " CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));\n"
        "CREATE TABLE gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT NOT NULL,"
        " definition TEXT NOT NULL, scope TEXT NOT NULL,"
        " CONSTRAINT ge_tce UNIQUE (table_name, column_name, extension_name));\n"
        "CREATE TABLE " + table + " (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, " + column +
        " POLYGON, location TEXT NOT NULL UNIQUE);\n"
        "CREATE VIRTUAL TABLE " + rtree + " USING rtree(id, minx, maxx, miny, maxy);\n"
        // The R-tree extension's triggers keep the index in step with the layer.
        "CREATE TRIGGER " + trigger("_insert") + " AFTER INSERT ON " + table +
        " WHEN (NEW." + column + " NOT NULL AND NOT ST_IsEmpty(NEW." + column + "))"
        " BEGIN INSERT OR REPLACE INTO " + rtree + " " + values + " END;\n"
        "CREATE TRIGGER " + trigger("_update1") + " AFTER UPDATE OF " + column + " ON " + table +
        " WHEN OLD.fid = NEW.fid AND (NEW." + column + " NOTNULL AND NOT ST_IsEmpty(NEW." + column + "))"
        " BEGIN INSERT OR REPLACE INTO " + rtree + " " + values + " END;\n"
        "CREATE TRIGGER " + trigger("_update2") + " AFTER UPDATE OF " + column + " ON " + table +
        " WHEN OLD.fid = NEW.fid AND (NEW." + column + " ISNULL OR ST_IsEmpty(NEW." + column + "))"
        " BEGIN DELETE FROM " + rtree + " WHERE id = OLD.fid; END;\n"
        "CREATE TRIGGER " + trigger("_update3") + " AFTER UPDATE ON " + table +
        " WHEN OLD.fid != NEW.fid AND (NEW." + column + " NOTNULL AND NOT ST_IsEmpty(NEW." + column + "))"
        " BEGIN DELETE FROM " + rtree + " WHERE id = OLD.fid; INSERT OR REPLACE INTO " + rtree + " " + values +
        " END;\n"
        "CREATE TRIGGER " + trigger("_update4") + " AFTER UPDATE ON " + table +
        " WHEN OLD.fid != NEW.fid AND (NEW." + column + " ISNULL OR ST_IsEmpty(NEW." + column + "))"
        " BEGIN DELETE FROM " + rtree + " WHERE id IN (OLD.fid, NEW.fid); END;\n"
        "CREATE TRIGGER " + trigger("_delete") + " AFTER DELETE ON " + table +
        " WHEN OLD." + column + " NOT NULL"
        " BEGIN DELETE FROM " + rtree + " WHERE id = OLD.fid; END;\n";
}

// One parameter of insert(): a text (nullptr binds NULL) or an integer.
using Parameter = std::variant<const char*, int>;

// Runs one INSERT with `parameters` bound to its placeholders in order.
las::Expected<void, std::string> insert(sqlite3* db, const char* sql, std::initializer_list<Parameter> parameters) {
    // Binds each parameter in list order, starting at 1 because SQLite numbers placeholders from
    // 1. The text is bound SQLITE_TRANSIENT, so SQLite copies it at bind time.
    auto statement = sqlite::prepare(db, sql);
    if (!statement) return las::fail(statement.error());
    sqlite3_stmt* s = statement->get();
    int index = 1;
    for (const Parameter& parameter : parameters) {
        if (const auto* text = std::get_if<const char*>(&parameter)) {
            if (*text == nullptr) {
                sqlite3_bind_null(s, index);
            } else {
                sqlite3_bind_text(s, index, *text, -1, SQLITE_TRANSIENT);
            }
        } else {
            sqlite3_bind_int(s, index, std::get<int>(parameter));
        }
        ++index;
    }
    return sqlite::run(db, s);
}

// INSERT OR IGNORE keeps the first row for an srs_id. For example, a layer CRS with srs_id 4326
// leaves the standard WGS 84 row in place, and the layer's own row is dropped without an error.
las::Expected<void, std::string> insert_srs(sqlite3* db, const LayerCrs& crs, const char* description) {
    return insert(db,
                  "INSERT OR IGNORE INTO gpkg_spatial_ref_sys (srs_name, srs_id, organization,"
                  " organization_coordsys_id, definition, description) VALUES (?, ?, ?, ?, ?, ?)",
                  {crs.name.c_str(), crs.srs_id, crs.organization.c_str(), crs.organization_coordsys_id,
                   crs.definition.c_str(), description});
}

// The rows go in an order in which each foreign key's target already exists. The SRS rows come
// first, then the gpkg_contents row they are referenced from, then gpkg_geometry_columns, which
// refers to both.
las::Expected<void, std::string> create_schema(sqlite3* db, const LayerCrs& crs) {
    if (auto done = sqlite::exec(db, schema_sql()); !done) return done;
    // The three systems every GeoPackage lists, then the layer's own.
    const LayerCrs cartesian{-1, "Undefined cartesian SRS", "NONE", -1, "undefined"};
    const LayerCrs geographic{0, "Undefined geographic SRS", "NONE", 0, "undefined"};
    const LayerCrs wgs84{4326, "WGS 84 geodetic", "EPSG", 4326, kWgs84Definition};
    if (auto done = insert_srs(db, cartesian, "undefined cartesian coordinate reference system"); !done) return done;
    if (auto done = insert_srs(db, geographic, "undefined geographic coordinate reference system"); !done) {
        return done;
    }
    if (auto done = insert_srs(db, wgs84, "longitude/latitude coordinates in decimal degrees on the WGS 84 spheroid");
        !done) {
        return done;
    }
    // The layer's own CRS is written with a NULL description.
    if (auto done = insert_srs(db, crs, nullptr); !done) return done;

    // The description written here is what open_for_append later requires before it adds to a
    // file.
    if (auto done = insert(db,
                           "INSERT INTO gpkg_contents (table_name, data_type, identifier, description, srs_id)"
                           " VALUES (?, 'features', ?, ?, ?)",
                           {kTileTable, kTileTable, kLayerDescription, crs.srs_id});
        !done) {
        return done;
    }
    if (auto done = insert(db,
                           "INSERT INTO gpkg_geometry_columns (table_name, column_name, geometry_type_name, srs_id, z,"
                           " m) VALUES (?, ?, 'POLYGON', ?, 0, 0)",
                           {kTileTable, kGeometryColumn, crs.srs_id});
        !done) {
        return done;
    }
    // Records the R-tree extension for the layer's geometry column.
    return insert(db,
                  "INSERT INTO gpkg_extensions (table_name, column_name, extension_name, definition, scope)"
                  " VALUES (?, ?, 'gpkg_rtree_index', 'http://www.geopackage.org/spec120/#extension_rtree',"
                  " 'write-only')",
                  {kTileTable, kGeometryColumn});
}

}  // namespace

Result<TileIndexWriter> TileIndexWriter::create(const std::filesystem::path& path, const LayerCrs& crs) {
    // SQLITE_OPEN_CREATE makes a missing file; an existing GeoPackage then fails inside
    // create_schema. BEGIN IMMEDIATE takes the write lock before any schema is written.
    auto connection = open_connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!connection) return write_failure(connection.error());
    sqlite3* db = connection->get();
    // Schema, rows and extent in one transaction: an index is written whole or not at all.
    if (auto begun = sqlite::exec(db, "BEGIN IMMEDIATE"); !begun) return write_failure(begun.error());
    if (auto created = create_schema(db, crs); !created) return write_failure(created.error());
    return TileIndexWriter(std::move(*connection));
}

Result<TileIndexWriter> TileIndexWriter::open_for_append(const std::filesystem::path& path) {
    // Without SQLITE_OPEN_CREATE, a missing path fails here instead of producing an empty file.
    auto connection = open_connection(path, SQLITE_OPEN_READWRITE);
    if (!connection) return write_failure(connection.error());
    sqlite3* db = connection->get();
    if (auto begun = sqlite::exec(db, "BEGIN IMMEDIATE"); !begun) return write_failure(begun.error());
    // Ours: a GeoPackage whose `tiles` layer carries our description.
    auto check = sqlite::prepare(db, "SELECT count(*) FROM gpkg_contents WHERE table_name = ? AND description = ?");
    const std::string refusal = "not a tile index written by vantrel index; --append adds only to those";
    // A failed prepare, for example on a file without gpkg_contents, is reported as the same
    // refusal rather than with SQLite's message.
    if (!check) return write_failure(refusal);
    sqlite3_bind_text(check->get(), 1, kTileTable, -1, SQLITE_STATIC);
    sqlite3_bind_text(check->get(), 2, kLayerDescription, -1, SQLITE_STATIC);
    // The check passes only when exactly one gpkg_contents row matches both the table name and the
    // description.
    if (sqlite3_step(check->get()) != SQLITE_ROW || sqlite3_column_int(check->get(), 0) != 1) {
        return write_failure(refusal);
    }
    return TileIndexWriter(std::move(*connection));
}

// Returns every location already in the layer, including rows added earlier in this open
// transaction. Any step result other than SQLITE_ROW ends the loop, and only SQLITE_DONE counts as
// success.
Result<std::set<std::string>> TileIndexWriter::locations() const {
    sqlite3* db = connection_.get();
    auto statement = sqlite::prepare(db, "SELECT location FROM " + sqlite::quote_identifier(kTileTable));
    if (!statement) return write_failure(statement.error());
    std::set<std::string> found;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement->get())) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement->get(), 0);
        if (text) found.emplace(reinterpret_cast<const char*>(text));
    }
    if (code != SQLITE_DONE) return write_failure(std::string(sqlite3_errmsg(connection_.get())));
    return found;
}

// Reads the layer's srs_id from gpkg_geometry_columns. A file with no row for the table and column
// fails with a fixed message.
Result<int> TileIndexWriter::srs_id() const {
    sqlite3* db = connection_.get();
    auto statement = sqlite::prepare(db, "SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = ? AND column_name = ?");
    if (!statement) return write_failure(statement.error());
    sqlite3_bind_text(statement->get(), 1, kTileTable, -1, SQLITE_STATIC);
    sqlite3_bind_text(statement->get(), 2, kGeometryColumn, -1, SQLITE_STATIC);
    if (sqlite3_step(statement->get()) != SQLITE_ROW) return write_failure(std::string("the tiles layer has no geometry column"));
    return sqlite3_column_int(statement->get(), 0);
}

// One prepared INSERT is reused for every entry. A failure, such as a duplicate location, is
// prefixed with that entry's location. Rows inserted earlier in the same call stay in the open
// transaction.
Result<void> TileIndexWriter::add(const std::vector<IndexEntry>& entries, int srs_id) {
    sqlite3* db = connection_.get();
    auto statement =
        sqlite::prepare(db, "INSERT INTO " + sqlite::quote_identifier(kTileTable) + " (" + sqlite::quote_identifier(kGeometryColumn) + ", location) VALUES (?, ?)");
    if (!statement) return write_failure(statement.error());
    sqlite3_stmt* s = statement->get();
    for (const IndexEntry& entry : entries) {
        // The footprint blob carries srs_id in its header and the envelope that ST_MinX and the
        // other functions read back.
        const std::vector<uint8_t> blob = geometry_blob::encode_footprint(entry.footprint, srs_id);
        sqlite3_bind_blob(s, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, entry.location.c_str(), static_cast<int>(entry.location.size()), SQLITE_TRANSIENT);
        if (auto done = sqlite::run(db, s); !done) return write_failure(entry.location + ": " + done.error());
        // The reset lets the statement run again, and clearing the bindings keeps one entry's
        // values from carrying over to the next.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    // Rows point into `entries`, so they stay valid while stored_layouts::add runs. Only entries
    // that carry a stored layout are passed on.
    std::vector<stored_layouts::Row> layouts;
    for (const IndexEntry& entry : entries) {
        if (entry.stored_layout) layouts.push_back({&entry.location, entry.stored_layout.get()});
    }
    if (auto done = stored_layouts::add(db, layouts); !done) return write_failure(done.error());
    return {};
}

Result<void> TileIndexWriter::commit() {
    sqlite3* db = connection_.get();
    // From the footprints themselves: the R-tree's single-precision bounds are rounded
    // outwards.
    const std::string table = sqlite::quote_identifier(kTileTable);
    const std::string column = sqlite::quote_identifier(kGeometryColumn);
    // The extent is computed over the whole layer, including rows added before an append. With no
    // rows, min and max return NULL, and the extent columns become NULL.
    auto statement = sqlite::prepare(db, "UPDATE gpkg_contents SET (min_x, min_y, max_x, max_y) = (SELECT min(ST_MinX(" +
                                 column + ")), min(ST_MinY(" + column + ")), max(ST_MaxX(" + column +
                                 ")), max(ST_MaxY(" + column + ")) FROM " + table +
                                 "), last_change = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE table_name = ?");
    if (!statement) return write_failure(statement.error());
    sqlite3_bind_text(statement->get(), 1, kTileTable, -1, SQLITE_STATIC);
    if (auto done = sqlite::run(db, statement->get()); !done) return write_failure(done.error());
    // Only this COMMIT makes the schema and rows from create or open_for_append durable.
    if (auto done = sqlite::exec(db, "COMMIT"); !done) return write_failure(done.error());
    return {};
}

}  // namespace vantrel::core
