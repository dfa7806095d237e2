#pragma once
// The geometry options shared by `extract` and `tiles`: exactly one of --box,
// --cylinder, --frustum (in the argument orders of the Python classes), --polygon and
// --shapes (with --layer and --radius).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "geometry/box.hpp"
#include "geometry/cylinder.hpp"
#include "geometry/frustum.hpp"
#include "geometry/geometry_union.hpp"
#include "geometry/polygon.hpp"
#include "las/expected.hpp"
#include "shape_layer.hpp"

namespace vantrel::cli {

using Geometry =
    std::variant<core::BoundingBox, core::VerticalCylinder, core::Frustum, core::Polygon, core::GeometryUnion>;

class GeometryOptions {
public:
    // Adds the five options (and --layer and --radius, which go with --shapes) to `app`
    // as a group of which exactly one is required.
    void add_to(CLI::App& app);

    // The geometry given, validated as the Python classes validate it and refused with
    // the same text (e.g. "min_x must be less than max_x"). With --shapes it is the
    // union of every shape, reprojected into the CRS of the index at `index_path`.
    las::Expected<Geometry, std::string> build(const std::string& index_path) const;

    // --shapes, for options that need it.
    CLI::Option* shapes_option() const noexcept { return shapes_option_; }
    bool shapes_given() const noexcept { return !shapes_.empty(); }
    const std::string& shapes_path() const noexcept { return shapes_; }
    std::optional<double> radius() const noexcept { return radius_; }
    // The shapes one by one, reprojected as build() does, with the values of
    // `attributes` ("fid" is the feature id).
    las::Expected<std::vector<ShapeFeature>, std::string> read_shapes(const std::string& index_path,
                                                                      std::vector<std::string> attributes) const;

private:
    las::Expected<Geometry, std::string> build_shapes(const std::string& index_path) const;

    std::vector<double> box_;
    std::vector<double> cylinder_;
    std::vector<double> frustum_;
    std::string polygon_;
    std::string shapes_;
    std::optional<std::string> layer_;
    std::optional<double> radius_;
    CLI::Option* shapes_option_ = nullptr;
};

}  // namespace vantrel::cli
