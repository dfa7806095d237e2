// vantrel tiles: the tiles an extraction with the same geometry would read, one
// location per line, without opening any of them.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <CLI/CLI.hpp>

#include "command.hpp"
#include "geometry_options.hpp"
#include "index/reader.hpp"

namespace vantrel::cli {

namespace {

struct TilesOptions {
    std::string index;
    GeometryOptions geometry;
};

int run_tiles(const TilesOptions& options) {
    auto geometry = options.geometry.build(options.index);
    if (!geometry) {
        print_error(geometry.error());
        return kExitFailure;
    }
    // Opening creates a missing file; a dry run must leave nothing behind.
    if (!index_exists(options.index)) return kExitFailure;
    auto reader = core::TileIndexReader::open(options.index);
    if (!reader) {
        print_error(reader.error().to_string());
        return kExitFailure;
    }
    // The same selection the extraction makes: its first feature table, its order.
    auto tiles = std::visit([&](const auto& g) { return reader->read_tiles(std::nullopt, g); }, *geometry);
    if (!tiles) {
        print_error(tiles.error().to_string());
        return kExitFailure;
    }
    for (const core::TileInfo& tile : *tiles) std::printf("%s\n", tile.location.c_str());
    return 0;
}

}  // namespace

Command add_tiles_command(CLI::App& parent) {
    auto options = std::make_shared<TilesOptions>();
    CLI::App* app = parent.add_subcommand(
        "tiles",
        "List the tiles a geometry selects, one location per line, in the order extract reads them; a dry run "
        "that opens no tile. No selected tile is an error (status 1), as it is for extract.\n"
        "e.g. vantrel tiles tiles.gpkg --cylinder 515395 4918350 5");
    app->add_option("INDEX", options->index, "GeoPackage tile index, e.g. one written by vantrel index")
        ->required();
    options->geometry.add_to(*app);
    return {app, [options] { return run_tiles(*options); }};
}

}  // namespace vantrel::cli
