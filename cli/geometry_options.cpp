#include "geometry_options.hpp"

#include <cmath>
#include <utility>

#include "geometry/polygon_text.hpp"
#include "polygon_file.hpp"
#include "shape_geometry.hpp"

namespace vantrel::cli {

void GeometryOptions::add_to(CLI::App& app) {
    CLI::Option_group* group = app.add_option_group("Geometry", "Exactly one of these selects tiles and points");
    group
        ->add_option("--box", box_,
                     "Axis-aligned box MINX MAXX MINY MAXY [MINZ MAXZ], inclusive on every face; without z "
                     "bounds it is an infinite vertical prism.\n"
                     "e.g. --box 515390 515400 4918340 4918360 2320 2330")
        ->expected(4, 6)
        ->type_name("MINX MAXX MINY MAXY [MINZ MAXZ]");
    group
        ->add_option("--cylinder", cylinder_,
                     "Vertical cylinder of infinite height X Y RADIUS (the axis and its radius).\n"
                     "e.g. --cylinder 515395 4918350 5")
        ->expected(3)
        ->type_name("X Y RADIUS");
    group
        ->add_option("--frustum", frustum_,
                     "What can be seen from the origin X Y Z: bearings PHI1..PHI2 (degrees clockwise from "
                     "north), elevations THETA1..THETA2 (degrees) and 3D distances MIN_DIST..MAX_DIST.\n"
                     "e.g. --frustum 515395 4918350 2330 0 -10 90 10 0 50")
        ->expected(9)
        ->type_name("X Y Z PHI1 THETA1 PHI2 THETA2 MIN_DIST MAX_DIST");
    group
        ->add_option("--polygon", polygon_,
                     "Polygon or multipolygon as WKT, or @FILE: a .wkt file, or a vector file GDAL reads "
                     "(GeoJSON, GeoPackage, Shapefile...) whose polygon features are joined into one. Edges and "
                     "vertices are inside.\n"
                     "e.g. --polygon 'POLYGON((515390 4918340, 515400 4918340, 515395 4918360, 515390 4918340))'")
        ->type_name("WKT|@FILE");
    shapes_option_ =
        group
            ->add_option("--shapes", shapes_,
                         "Polygons (and, with --radius, points) of a vector file GDAL reads (GeoPackage, GeoJSON, "
                         "Shapefile, FlatGeobuf...): the points inside any of them are written once each, or with "
                         "--each one file per shape. They are reprojected from the layer's CRS into the tile index "
                         "layer's; when only one of the two has a CRS the run fails.\n"
                         "e.g. --shapes plots.gpkg --layer plots")
            ->type_name("FILE");
    app.add_option("--layer", layer_, "The layer of --shapes to read (default: its first)")
        ->type_name("NAME")
        ->needs(shapes_option_);
    app.add_option("--radius", radius_,
                   "Point and multipoint features of --shapes become vertical cylinders of this radius (in the "
                   "tile index's units), unbounded in z.\n"
                   "e.g. --shapes poles.gpkg --radius 1.5")
        ->type_name("R")
        ->needs(shapes_option_);
    group->require_option(1);
}

namespace {

// The checks are the Python classes' own, so a NaN passes exactly where it passes there.
las::Expected<Geometry, std::string> build_box(const std::vector<double>& v) {
    if (v.size() != 4 && v.size() != 6) {
        return las::fail(std::string("--box takes 4 values (MINX MAXX MINY MAXY) or 6 (with MINZ MAXZ), got ") +
                         std::to_string(v.size()));
    }
    core::BoundingBox box{v[0], v[1], v[2], v[3], std::nullopt, std::nullopt};
    if (v.size() == 6) {
        box.min_z = v[4];
        box.max_z = v[5];
    }
    if (const char* refusal = core::BoundingBox::refusal(box)) return las::fail(std::string(refusal));
    return Geometry(box);
}

las::Expected<Geometry, std::string> build_cylinder(const std::vector<double>& v) {
    if (v[2] <= 0) return las::fail(std::string("radius must be positive"));
    return Geometry(core::VerticalCylinder{v[0], v[1], v[2]});
}

las::Expected<Geometry, std::string> build_frustum(const std::vector<double>& v) {
    // The Python class refuses these two first with shorter texts; NaN distances pass
    // here and the core refuses them with its own message.
    if (v[7] < 0) return las::fail(std::string("min_distance must be non-negative"));
    if (v[8] < v[7]) return las::fail(std::string("max_distance must be >= min_distance"));
    auto frustum = core::Frustum::create(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    if (!frustum) return las::fail(std::move(frustum).error());
    return Geometry(*frustum);
}

las::Expected<Geometry, std::string> polygon_of(las::Expected<std::vector<core::PolygonPart>, std::string> parts) {
    if (!parts) return las::fail(std::move(parts).error());
    auto polygon = core::Polygon::create(std::move(*parts), std::nullopt, std::nullopt);
    if (!polygon) return las::fail(std::move(polygon).error());
    return Geometry(std::move(*polygon));
}

las::Expected<Geometry, std::string> build_polygon(const std::string& text) {
    return polygon_of(text.starts_with('@') ? read_polygon_file(text.substr(1)) : core::parse_polygon_wkt(text));
}

}  // namespace

las::Expected<Geometry, std::string> GeometryOptions::build_shapes(const std::string& index_path) const {
    auto features = read_shapes(index_path, {});
    if (!features) return las::fail(std::move(features).error());
    auto shapes = union_of_shapes(std::move(*features), radius_, shapes_);
    if (!shapes) return las::fail(std::move(shapes).error());
    return std::visit([](auto& shape) { return Geometry(std::move(shape)); }, *shapes);
}

las::Expected<std::vector<ShapeFeature>, std::string> GeometryOptions::read_shapes(
    const std::string& index_path, std::vector<std::string> attributes) const {
    if (radius_ && !(*radius_ > 0 && std::isfinite(*radius_))) {
        return las::fail(std::string("--radius must be a positive finite number"));
    }
    return read_shape_features({shapes_, layer_, index_path, std::move(attributes)});
}

las::Expected<Geometry, std::string> GeometryOptions::build(const std::string& index_path) const {
    if (!box_.empty()) return build_box(box_);
    if (!cylinder_.empty()) return build_cylinder(cylinder_);
    if (!frustum_.empty()) return build_frustum(frustum_);
    if (!shapes_.empty()) return build_shapes(index_path);
    // The option group requires one option: an empty --polygon '' is the one left.
    return build_polygon(polygon_);
}

}  // namespace vantrel::cli
