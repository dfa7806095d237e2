/*
 * Runs a one-job extraction for one geometry: it selects the index's tiles that meet the geometry,
 * streams them into a single output and returns the run's statistics. The steps run in a fixed
 * order. The thread cap comes first, then the index and its tile selection, then the input guard,
 * and only then is the output created. That output is finished only after streaming ends without
 * failure or cancellation. The template is defined in this file, so each geometry type used
 * elsewhere needs an instantiation at its end.
 */
#include "pipeline/executor.hpp"

#include <cassert>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "debug_format.hpp"
#include "geometry/box.hpp"
#include "geometry/cylinder.hpp"
#include "geometry/frustum.hpp"
#include "geometry/geometry_union.hpp"
#include "geometry/polygon.hpp"
#include "index/reader.hpp"
#include "pipeline/extraction_stream.hpp"
#include "pipeline/input_guard.hpp"
#include "pipeline/log_target.hpp"
#include "pipeline/output_stream.hpp"
#include "pipeline/thread_cap.hpp"

namespace vantrel::core {

template <ExtractGeometry G>
Result<ExtractionStats> ExtractionPipeline::execute(const G& geometry, const ExtractionControl& control) const {
    using log::Level;
    // The cap is applied before any work, so reading the index and streaming both run under it;
    // failing to apply it ends the run.
    if (Result<void> capped = apply_thread_cap(); !capped) return fail(std::move(capped).error());
    // Elapsed time counts from here, so it includes reading the index.
    const auto start = std::chrono::steady_clock::now();

    if (verbose_) VANTREL_PIPELINE_LOG(control, Level::Info, "Opening tile index: " + debug_quote(index_path_.native()));
    Result<TileIndexReader> index = TileIndexReader::open(index_path_);
    if (!index) return fail(std::move(index).error());
    Result<std::vector<TileInfo>> selected = index->read_tiles(std::nullopt, geometry);
    if (!selected) return fail(std::move(selected).error());
    if (Result<void> attached = index->attach_stored_layouts(*selected); !attached) {
        return fail(std::move(attached).error());
    }
    const std::vector<TileInfo>& tiles = *selected;
    assert(!tiles.empty() && "an empty selection fails as NoTilesFound");
    if (verbose_) VANTREL_PIPELINE_LOG(control, Level::Info, "Found " + std::to_string(tiles.size()) + " intersecting tiles");

    // The guard runs before the output exists, so an output path that names the index or a
    // selected tile fails before anything is written.
    if (Result<void> guarded = check_output_is_no_input(output_path_, index_path_, tiles); !guarded) {
        return fail(std::move(guarded).error());
    }

    // tiles.front() relies on the non-empty selection asserted above.
    OutputStream output(tiles.front(), output_path_);
    StreamTotals totals = stream_tiles(tiles, geometry, filter_, verbose_, control, output);
    // A streaming failure is returned before the cancel check, so it takes precedence over a
    // cancellation.
    if (totals.failure) return fail(*totals.failure);
    if (control.cancelled()) return fail(Error::cancelled());
    if (verbose_) {
        VANTREL_PIPELINE_LOG(control, Level::Info,
                             "Total: read " + std::to_string(totals.points_read) + " points, writing " +
                                 std::to_string(output.points_kept()) + " points");
    }

    // A failure may come before any tile was read to its end (a full disk while the
    // first tile streams): it is reported, never taken for an empty answer.
    if (output.points_kept() == 0 && !output.failed()) {
        VANTREL_PIPELINE_LOG(control, Level::Warn, "No points to write!");
    } else if (Result<void> written = output.finish(); !written) {
        // A failed finish is returned as the run's error, and no statistics are produced.
        return fail(std::move(written).error());
    } else if (verbose_) {
        VANTREL_PIPELINE_LOG(control, Level::Info, "Wrote output to: " + debug_quote(output_path_.native()));
    }

    ExtractionStats stats;
    stats.elapsed_time = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    stats.tiles_processed = tiles.size();
    stats.points_read = totals.points_read;
    // This is read after finish, so it matches the points kept in the written output.
    stats.points_written = output.points_kept();
    stats.skipped = std::move(totals.skipped);
    return stats;
}

// One instantiation per geometry type that callers can extract with.
template Result<ExtractionStats> ExtractionPipeline::execute(const BoundingBox&, const ExtractionControl&) const;
template Result<ExtractionStats> ExtractionPipeline::execute(const VerticalCylinder&, const ExtractionControl&) const;
template Result<ExtractionStats> ExtractionPipeline::execute(const Frustum&, const ExtractionControl&) const;
template Result<ExtractionStats> ExtractionPipeline::execute(const Polygon&, const ExtractionControl&) const;
template Result<ExtractionStats> ExtractionPipeline::execute(const GeometryUnion&, const ExtractionControl&) const;

}  // namespace vantrel::core
