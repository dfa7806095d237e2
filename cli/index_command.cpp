// vantrel index: a GeoPackage tile index from the headers of LAS/LAZ files, which the
// extraction, GDAL and QGIS read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.hpp"
#include "file_replacement.hpp"
#include "index/writer.hpp"
#include "interrupt.hpp"
#include "pipeline/thread_cap.hpp"
#include "tile_scan.hpp"
#include "vantrel_io/location.hpp"

namespace vantrel::cli {

namespace {

using core::IndexEntry;
using core::LayerCrs;
using core::TileIndexWriter;

struct IndexOptions {
    std::vector<std::string> inputs;
    std::string from_list;
    std::string output;
    bool append = false;
    bool overwrite = false;
    bool no_layouts = false;
};

// A custom system for tiles that agree on a WKT without an EPSG code; the first id
// the standard leaves to applications.
constexpr int kCustomSrsId = 100000;

LayerCrs layer_crs_for(const core::TileCrs& crs) {
    if (crs.epsg) {
        return {*crs.epsg, "EPSG:" + std::to_string(*crs.epsg), "EPSG", *crs.epsg,
                crs.wkt.empty() ? std::string("undefined") : crs.wkt};
    }
    return {kCustomSrsId, "Custom (from the tiles' WKT)", "NONE", kCustomSrsId, crs.wkt};
}

// The layer's CRS when every tile names the same one; otherwise the undefined system,
// with a warning saying why.
LayerCrs agreed_crs(const std::vector<ScannedTile>& tiles) {
    if (tiles.empty()) return {};
    for (const ScannedTile& tile : tiles) {
        if (!tile.crs.known()) {
            print_warning("the layer's CRS is left undefined: " + io::display_location(tile.location) +
                          " declares none");
            return {};
        }
        if (!tile.crs.same_as(tiles.front().crs)) {
            print_warning("the layer's CRS is left undefined: the tiles disagree (" +
                          io::display_location(tiles.front().location) + " has " + tiles.front().crs.describe() +
                          ", " + io::display_location(tile.location) + " has " +
                          tile.crs.describe() + ")");
            return {};
        }
    }
    return layer_crs_for(tiles.front().crs);
}

std::vector<IndexEntry> entries_of(const std::vector<ScannedTile>& tiles, const std::set<std::string>& listed) {
    std::vector<IndexEntry> entries;
    for (const ScannedTile& tile : tiles) {
        if (!listed.contains(tile.location)) entries.push_back({tile.location, tile.footprint, tile.stored_layout});
    }
    return entries;
}

// Creates `path`, which must not exist yet, as an empty file (a new database to SQLite).
las::Expected<void, std::string> create_empty(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return las::fail(std::error_code(errno, std::generic_category()).message());
    ::close(fd);
    return {};
}

// A new index, written beside the output and renamed over it once committed (the way
// an extraction replaces its output), so an existing index survives a failed
// --overwrite whole, and a symbolic link keeps pointing where it did.
las::Expected<std::size_t, std::string> write_new_index(const std::filesystem::path& output,
                                                        const std::vector<ScannedTile>& tiles) {
    const LayerCrs crs = agreed_crs(tiles);
    core::FileReplacement replacement(output);
    if (replacement.writes_in_place()) return las::fail(std::string("not a regular file"));
    std::filesystem::path staging;
    auto created = replacement.create_beside([&](const std::filesystem::path& temporary) {
        staging = temporary;
        return create_empty(temporary);
    });
    if (!created) return las::fail("cannot create a new file beside it: " + created.error());
    {
        auto index = TileIndexWriter::create(staging, crs);
        if (!index) return las::fail(index.error().to_string());
        const std::vector<IndexEntry> entries = entries_of(tiles, {});
        if (auto added = index->add(entries, crs.srs_id); !added) return las::fail(added.error().to_string());
        if (auto committed = index->commit(); !committed) return las::fail(committed.error().to_string());
    }
    if (auto committed = replacement.commit(); !committed) {
        return las::fail("cannot move the index into place: " + committed.error().to_string());
    }
    return tiles.size();
}

las::Expected<std::size_t, std::string> append_to_index(const std::filesystem::path& output,
                                                        const std::vector<ScannedTile>& tiles) {
    auto index = TileIndexWriter::open_for_append(output);
    if (!index) return las::fail(index.error().to_string());
    auto listed = index->locations();
    if (!listed) return las::fail(listed.error().to_string());
    auto srs_id = index->srs_id();
    if (!srs_id) return las::fail(srs_id.error().to_string());
    const std::vector<IndexEntry> entries = entries_of(tiles, *listed);
    std::vector<ScannedTile> added_tiles;
    for (const ScannedTile& tile : tiles) {
        if (!listed->contains(tile.location)) added_tiles.push_back(tile);
    }
    // The layer keeps the system it was written with; say so when the new tiles differ.
    if (!added_tiles.empty()) {
        const LayerCrs crs = agreed_crs(added_tiles);
        if (crs.srs_id != *srs_id) {
            print_warning("the added tiles' CRS (srs_id " + std::to_string(crs.srs_id) +
                          ") differs from the index's (srs_id " + std::to_string(*srs_id) +
                          "); the layer keeps its own");
        }
    }
    if (auto added = index->add(entries, *srs_id); !added) return las::fail(added.error().to_string());
    if (auto committed = index->commit(); !committed) return las::fail(committed.error().to_string());
    return entries.size();
}

// The locations of a --from-list file, one per line; blank lines and lines starting
// with '#' say nothing. Surrounding spaces and a Windows line end are dropped.
las::Expected<std::vector<std::string>, std::string> read_location_list(const std::string& path) {
    std::ifstream list(path);
    if (!list) return las::fail("cannot read the list " + path);
    std::vector<std::string> locations;
    for (std::string line; std::getline(list, line);) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const std::size_t last = line.find_last_not_of(" \t\r");
        locations.push_back(line.substr(first, last - first + 1));
    }
    if (list.bad()) return las::fail("cannot read the list " + path);
    return locations;
}

int run_index(IndexOptions options) {
    if (!options.from_list.empty()) {
        auto listed = read_location_list(options.from_list);
        if (!listed) {
            print_error(listed.error());
            return kExitFailure;
        }
        options.inputs.insert(options.inputs.end(), listed->begin(), listed->end());
    }
    const std::filesystem::path output(options.output);
    std::error_code error;
    const bool output_exists = std::filesystem::exists(output, error);
    if (output_exists && !options.append && !options.overwrite) {
        print_error(options.output + " exists; give --overwrite to replace it or --append to add to it");
        return kExitFailure;
    }

    const TileFiles files = find_tile_files(options.inputs);
    for (const ScanFailure& missing : files.missing) print_error("skipping " + missing.location + ": " + missing.message);
    if (files.files.empty()) {
        print_error("no LAS/LAZ files found; nothing written");
        return kExitFailure;
    }
    // The scan reads headers on the worker pool, which VANTREL_THREADS caps as it does
    // an extraction's.
    if (auto capped = core::apply_thread_cap(); !capped) {
        print_error(capped.error().to_string());
        return kExitFailure;
    }
    // Ctrl-C stops the scan; the index is then not written (an existing one is untouched).
    InterruptGuard interrupt;
    const TileScan scan = scan_tiles(files.files, InterruptGuard::cancel_flag(), !options.no_layouts);
    if (InterruptGuard::interrupted()) {
        print_error("interrupted; no index written");
        return InterruptGuard::exit_status();
    }
    for (const ScanFailure& failure : scan.failures) {
        print_error("skipping " + failure.location + ": " + failure.message);
    }

    auto written = options.append && output_exists ? append_to_index(output, scan.tiles)
                                                   : write_new_index(output, scan.tiles);
    if (!written) {
        print_error(options.output + ": " + written.error());
        return kExitFailure;
    }
    std::printf("Indexed %zu tiles into %s\n", *written, options.output.c_str());
    return files.missing.empty() && scan.failures.empty() ? 0 : kExitFailure;
}

}  // namespace

Command add_index_command(CLI::App& parent) {
    auto options = std::make_shared<IndexOptions>();
    CLI::App* app = parent.add_subcommand(
        "index",
        "Write a GeoPackage tile index from LAS/LAZ files, reading only their headers: one polygon per tile (its "
        "x/y bounds) in the layer 'tiles', with the tile's absolute path (or its URL, as given) in 'location' and "
        "an R-tree spatial index. The layer carries the tiles' CRS when they all agree. Unreadable tiles are "
        "reported and left out (status 1).\n"
        "e.g. vantrel index survey/ extra/tile-7.laz -o tiles.gpkg\n"
        "     vantrel index https://example.org/survey/t1.copc.laz s3://bucket/t2.laz -o tiles.gpkg");
    CLI::Option* paths = app->add_option(
        "PATH", options->inputs,
        "LAS/LAZ files, folders searched recursively for *.las and *.laz in any letter case, or http://, https:// "
        "and s3:// locations (only their header ranges are fetched, many at once), e.g. survey/");
    CLI::Option* from_list = app->add_option(
        "--from-list", options->from_list,
        "A text file of locations (files, folders or URLs), one per line; blank lines and lines starting with "
        "'#' are ignored. e.g. --from-list urls.txt");
    app->add_option("-o,--output", options->output, "GeoPackage to write, e.g. -o tiles.gpkg")->required();
    CLI::Option* append = app->add_flag(
        "--append", options->append,
        "Add the tiles the index does not list yet (by location) to an index written by vantrel index, "
        "e.g. vantrel index new-tiles/ -o tiles.gpkg --append");
    CLI::Option* overwrite = app->add_flag(
        "--overwrite", options->overwrite,
        "Replace an existing output; without it, or --append, an existing output is refused. "
        "e.g. vantrel index survey/ -o tiles.gpkg --overwrite");
    app->add_flag(
        "--no-layouts", options->no_layouts,
        "Store no remote tile layouts. By default the index keeps, for each http(s):// or s3:// tile whose server "
        "sends an ETag or Last-Modified, the bytes a reader needs before the tile's chunks (header, VLRs, chunk "
        "table, COPC hierarchy pages; at most 128 KiB a tile), so an extraction asks for the chunks in its first "
        "round trip. e.g. vantrel index --from-list urls.txt -o tiles.gpkg --no-layouts");
    append->excludes(overwrite);
    app->callback([paths, from_list] {
        if (paths->count() == 0 && from_list->count() == 0)
            throw CLI::RequiredError("PATH or --from-list");
    });
    return {app, [options] { return run_index(*options); }};
}

}  // namespace vantrel::cli
