#pragma once
// The geometry options shared by `extract` and `tiles`: exactly one of --box,
// --cylinder, --frustum (in the argument orders of the Python classes), --polygon and
// --shapes.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "geometry/box.hpp"
#include "geometry/cylinder.hpp"
#include "geometry/frustum.hpp"
#include "geometry/polygon.hpp"
#include "las/expected.hpp"

namespace vantrel::cli {

using Geometry = std::variant<core::BoundingBox, core::VerticalCylinder, core::Frustum, core::Polygon>;

class GeometryOptions {
public:
    // Adds the five options (and --layer, which goes with --shapes) to `app` as a group of which exactly one is required.
    void add_to(CLI::App& app);

    // The geometry given, validated as the Python classes validate it and refused with
    // the same text (e.g. "min_x must be less than max_x").
    // --shapes reads the CRS of the index at `index_path`.
    las::Expected<Geometry, std::string> build(const std::string& index_path) const;

private:
    std::vector<double> box_;
    std::vector<double> cylinder_;
    std::vector<double> frustum_;
    std::string polygon_;
    std::string shapes_;
    std::optional<std::string> layer_;
};

}  // namespace vantrel::cli
