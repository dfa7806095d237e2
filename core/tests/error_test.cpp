// TileIndexError's display texts, debug form and underlying cause.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"

namespace vantrel::core {
namespace {

using Kind = TileIndexError::Kind;

TEST(TileIndexError, DisplayAndDebugTexts) {
    struct Case {
        TileIndexError error;
        Kind kind;
        std::string display;
        std::string debug;
    };
    std::vector<Case> cases;
    cases.push_back({TileIndexError::geo_package_open("unable to open database file: /x/y.gpkg"), Kind::GeoPackageOpen,
                     "Failed to open GeoPackage: unable to open database file: /x/y.gpkg",
                     "GeoPackageOpen(\"unable to open database file: /x/y.gpkg\")"});
    cases.push_back({TileIndexError::tile_query("No feature tables found"), Kind::TileQuery,
                     "Failed to query tiles: No feature tables found", "TileQuery(\"No feature tables found\")"});
    cases.push_back({TileIndexError::invalid_geometry("Geometry blob too short"), Kind::InvalidGeometry,
                     "Invalid geometry in tile index: Geometry blob too short",
                     "InvalidGeometry(\"Geometry blob too short\")"});
    cases.push_back({TileIndexError::point_cloud_io({las::ErrorKind::Laszip, "laszip vlr not found"}),
                     Kind::PointCloudIO, "LAS/LAZ file error: laszip vlr not found",
                     "PointCloudIO(Laszip(\"laszip vlr not found\"))"});
    cases.push_back({TileIndexError::no_tiles_found(), Kind::NoTilesFound,
                     "No tiles found intersecting the extraction geometry", "NoTilesFound"});
    cases.push_back({TileIndexError::output_error(""), Kind::OutputError, "Output file error: ", "OutputError(\"\")"});
    // The payload goes in unchanged; only the debug form escapes it.
    cases.push_back({TileIndexError::output_error("say \"hi\"\\\n\tend"), Kind::OutputError,
                     "Output file error: say \"hi\"\\\n\tend", "OutputError(\"say \\\"hi\\\"\\\\\\n\\tend\")"});
    // Texts nest when one failure's display text is another's payload.
    cases.push_back(
        {TileIndexError::tile_query(TileIndexError::invalid_geometry("Geometry blob too short").to_string()),
         Kind::TileQuery, "Failed to query tiles: Invalid geometry in tile index: Geometry blob too short",
         "TileQuery(\"Invalid geometry in tile index: Geometry blob too short\")"});
    cases.push_back({TileIndexError::io(std::error_code(ENOENT, std::generic_category())), Kind::Io,
                     "I/O error: No such file or directory (os error 2)", ""});  // debug: prefix only

    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.to_string(), c.display);
        if (c.debug.empty()) {
            EXPECT_EQ(c.error.debug_string().rfind("Io(", 0), 0u) << c.error.debug_string();
        } else {
            EXPECT_EQ(c.error.debug_string(), c.debug);
        }
    }
}

TEST(TileIndexError, SourceOnlyForWrappedFailures) {
    for (const auto& error : {TileIndexError::geo_package_open("a"), TileIndexError::tile_query("b"),
                              TileIndexError::invalid_geometry("c"), TileIndexError::no_tiles_found(),
                              TileIndexError::output_error("d")}) {
        SCOPED_TRACE(error.to_string());
        EXPECT_FALSE(error.source().has_value());
    }

    const auto las_error = TileIndexError::point_cloud_io(las::Error::io(ENOENT));
    ASSERT_TRUE(las_error.source().has_value());
    const las::Error* reader_failure = las_error.source()->point_cloud;
    ASSERT_NE(reader_failure, nullptr);
    EXPECT_EQ(las_error.source()->io, nullptr);
    EXPECT_EQ(reader_failure->kind, las::ErrorKind::Io);
    EXPECT_EQ(reader_failure->os_error, ENOENT);
    EXPECT_EQ(las_error.to_string(), "LAS/LAZ file error: " + reader_failure->message);
    EXPECT_EQ(reader_failure->message, "No such file or directory (os error 2)");

    const auto io_error = TileIndexError::io(std::error_code(EACCES, std::generic_category()));
    ASSERT_TRUE(io_error.source().has_value());
    ASSERT_NE(io_error.source()->io, nullptr);
    EXPECT_EQ(io_error.source()->point_cloud, nullptr);
    EXPECT_EQ(*io_error.source()->io, std::error_code(EACCES, std::generic_category()));
}

TEST(TileIndexError, MovesKeepPayloadAndCause) {
    static_assert(std::is_nothrow_move_constructible_v<TileIndexError>);
    auto original = TileIndexError::point_cloud_io({las::ErrorKind::Format, "bad signature"});
    TileIndexError moved = std::move(original);
    EXPECT_EQ(moved.to_string(), "LAS/LAZ file error: bad signature");
    ASSERT_TRUE(moved.source().has_value());
    EXPECT_EQ(moved.source()->point_cloud->message, "bad signature");

    Result<int> result = fail(TileIndexError::tile_query("x"));
    TileIndexError taken = std::move(result).error();
    EXPECT_EQ(taken.to_string(), "Failed to query tiles: x");
}

}  // namespace
}  // namespace vantrel::core
