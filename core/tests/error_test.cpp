// core::Error's display texts, debug form and underlying cause.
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

using Kind = Error::Kind;

// to_string() puts a fixed phrase for each kind before the payload. debug_string() writes the kind
// name followed by the payload in quotes and parentheses, with quotes, backslashes and control
// characters escaped. Kinds with no payload print the bare name.
TEST(CoreError, DisplayAndDebugTexts) {
    struct Case {
        Error error;
        Kind kind;
        std::string display;
        std::string debug;
    };
    std::vector<Case> cases;
    cases.push_back({Error::geo_package_open("unable to open database file: /x/y.gpkg"), Kind::GeoPackageOpen,
                     "Failed to open GeoPackage: unable to open database file: /x/y.gpkg",
                     "GeoPackageOpen(\"unable to open database file: /x/y.gpkg\")"});
    cases.push_back({Error::tile_query("No feature tables found"), Kind::TileQuery,
                     "Failed to query tiles: No feature tables found", "TileQuery(\"No feature tables found\")"});
    cases.push_back({Error::invalid_geometry("Geometry blob too short"), Kind::InvalidGeometry,
                     "Invalid geometry in tile index: Geometry blob too short",
                     "InvalidGeometry(\"Geometry blob too short\")"});
    // point_cloud_io wraps a las::Error made from a kind and a message; the debug form nests the
    // inner kind name, as in Laszip("...").
    cases.push_back({Error::point_cloud_io({las::ErrorKind::Laszip, "laszip vlr not found"}),
                     Kind::PointCloudIO, "LAS/LAZ file error: laszip vlr not found",
                     "PointCloudIO(Laszip(\"laszip vlr not found\"))"});
    cases.push_back({Error::no_tiles_found(), Kind::NoTilesFound,
                     "No tiles found intersecting the extraction geometry", "NoTilesFound"});
    // An empty payload leaves the display text ending in ": " with nothing after it.
    cases.push_back({Error::output_error(""), Kind::OutputError, "Output file error: ", "OutputError(\"\")"});
    // The payload goes in unchanged; only the debug form escapes it.
    cases.push_back({Error::output_error("say \"hi\"\\\n\tend"), Kind::OutputError,
                     "Output file error: say \"hi\"\\\n\tend", "OutputError(\"say \\\"hi\\\"\\\\\\n\\tend\")"});
    // Texts nest when one failure's display text is another's payload.
    cases.push_back(
        {Error::tile_query(Error::invalid_geometry("Geometry blob too short").to_string()),
         Kind::TileQuery, "Failed to query tiles: Invalid geometry in tile index: Geometry blob too short",
         "TileQuery(\"Invalid geometry in tile index: Geometry blob too short\")"});
    // The Io display text appends the OS message and "(os error N)"; ENOENT gives 2 here. An empty
    // debug entry marks this row for the prefix check below.
    cases.push_back({Error::io(std::error_code(ENOENT, std::generic_category())), Kind::Io,
                     "I/O error: No such file or directory (os error 2)", ""});  // debug: prefix only
    cases.push_back({Error::cancelled(), Kind::Cancelled, "Extraction cancelled", "Cancelled"});
    cases.push_back({Error::index_write("a.las: UNIQUE constraint failed: tiles.location"), Kind::IndexWrite,
                     "Failed to write tile index: a.las: UNIQUE constraint failed: tiles.location",
                     "IndexWrite(\"a.las: UNIQUE constraint failed: tiles.location\")"});
    // The inner quotes in the payload appear as \" in the debug form and as plain quotes in the
    // display text.
    cases.push_back({Error::invalid_settings("VANTREL_THREADS must be a positive integer, got \"0\""),
                     Kind::InvalidSettings, "Invalid settings: VANTREL_THREADS must be a positive integer, got \"0\"",
                     "InvalidSettings(\"VANTREL_THREADS must be a positive integer, got \\\"0\\\"\")"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.to_string(), c.display);
        if (c.debug.empty()) {
            // rfind with start position 0 can only match at index 0, so comparing its result to 0
            // is a starts-with test.
            EXPECT_EQ(c.error.debug_string().rfind("Io(", 0), 0u) << c.error.debug_string();
        } else {
            EXPECT_EQ(c.error.debug_string(), c.debug);
        }
    }
}

// source() is empty for kinds that wrap no cause. For the Io and PointCloudIO kinds, it holds two
// pointers, io and point_cloud, and exactly the matching one is non-null.
TEST(CoreError, SourceOnlyForWrappedFailures) {
    for (const auto& error : {Error::geo_package_open("a"), Error::tile_query("b"),
                              Error::invalid_geometry("c"), Error::no_tiles_found(),
                              Error::output_error("d"), Error::cancelled(), Error::invalid_settings("e"),
                              Error::index_write("f")}) {
        SCOPED_TRACE(error.to_string());
        EXPECT_FALSE(error.source().has_value());
    }

    // las::Error::io builds a reader failure from an errno value. It keeps the code in os_error
    // and a message in the same "(os error N)" form as the core Io text.
    const auto las_error = Error::point_cloud_io(las::Error::io(ENOENT));
    ASSERT_TRUE(las_error.source().has_value());
    const las::Error* reader_failure = las_error.source()->point_cloud;
    ASSERT_NE(reader_failure, nullptr);
    EXPECT_EQ(las_error.source()->io, nullptr);
    EXPECT_EQ(reader_failure->kind, las::ErrorKind::Io);
    EXPECT_EQ(reader_failure->os_error, ENOENT);
    // The PointCloudIO display text is the fixed prefix followed by the wrapped error's message,
    // unchanged.
    EXPECT_EQ(las_error.to_string(), "LAS/LAZ file error: " + reader_failure->message);
    EXPECT_EQ(reader_failure->message, "No such file or directory (os error 2)");

    const auto io_error = Error::io(std::error_code(EACCES, std::generic_category()));
    ASSERT_TRUE(io_error.source().has_value());
    ASSERT_NE(io_error.source()->io, nullptr);
    EXPECT_EQ(io_error.source()->point_cloud, nullptr);
    EXPECT_EQ(*io_error.source()->io, std::error_code(EACCES, std::generic_category()));
}

TEST(CoreError, MovesKeepPayloadAndCause) {
    // This static_assert fails the build if Error's move constructor can throw.
    static_assert(std::is_nothrow_move_constructible_v<Error>);
    // After the move, the moved-to Error must still reach the same cause through source().
    auto original = Error::point_cloud_io({las::ErrorKind::Format, "bad signature"});
    Error moved = std::move(original);
    EXPECT_EQ(moved.to_string(), "LAS/LAZ file error: bad signature");
    ASSERT_TRUE(moved.source().has_value());
    EXPECT_EQ(moved.source()->point_cloud->message, "bad signature");

    // fail() turns an Error into a failed Result<int>, and calling error() on the rvalue Result
    // moves the Error out.
    Result<int> result = fail(Error::tile_query("x"));
    Error taken = std::move(result).error();
    EXPECT_EQ(taken.to_string(), "Failed to query tiles: x");
}

}  // namespace
}  // namespace vantrel::core
