/*
 * Warns, per tile, when its points will be rounded to a coarser output scale, or lie in a
 * coordinate system other than the output's, which came from the first tile.
 */
#include "pipeline/quantisation_warnings.hpp"

#include <string>

#include "debug_format.hpp"
#include "number_format.hpp"
#include "pipeline/log_target.hpp"

namespace vantrel::core {

namespace {

// "x 0.00025 -> 0.01, y 0.00025 -> 0.01" for the axes the tile resolves more finely
// than the output; empty when none does.
std::string finer_axes(const las::Transforms& output, const las::Transforms& tile) {
    struct Axis {
        char name;
        double tile_scale;
        double output_scale;
    };
    const Axis axes[] = {{'x', tile.x.scale, output.x.scale},
                         {'y', tile.y.scale, output.y.scale},
                         {'z', tile.z.scale, output.z.scale}};
    std::string text;
    for (const Axis& axis : axes) {
        // The negated test also skips NaN scales, and equal scales lose nothing; a tile at 0.001
        // under an output at 0.01 is listed, while 0.01 under 0.001 is not.
        if (!(axis.tile_scale < axis.output_scale)) continue;
        if (!text.empty()) text += ", ";
        text += axis.name;
        text += ' ' + format_number(axis.tile_scale) + " -> " + format_number(axis.output_scale);
    }
    return text;
}

std::string system_text(const TileCrs& crs) { return crs.known() ? crs.describe() : "no declared system"; }

}  // namespace

void warn_of_moved_points(const OutputReference& output, std::string_view location, const las::Header& tile,
                          const ExtractionControl& control) {
    // Checked first, so neither the axis text nor the tile's system is built when warnings are
    // off.
    if (!control.log_enabled(log::Level::Warn)) return;
    if (const std::string axes = finer_axes(output.transforms, tile.transforms); !axes.empty()) {
        control.log(log::Level::Warn, pipeline_log::kTarget,
                    "Points of " + debug_quote(location) +
                        " are rounded to the output's coarser scale (tile -> output): " + axes);
    }
    const TileCrs crs = read_tile_crs(tile);
    // The mismatch is only reported; the points keep their coordinates.
    if (!crs.same_as(output.crs)) {
        control.log(log::Level::Warn, pipeline_log::kTarget,
                    "Points of " + debug_quote(location) + " are in " + system_text(crs) +
                        ", the output (the first tile) in " + system_text(output.crs) + "; they are not transformed");
    }
}

}  // namespace vantrel::core
