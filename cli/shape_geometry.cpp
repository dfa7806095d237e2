#include "shape_geometry.hpp"

#include <utility>

namespace vantrel::cli {

namespace {

std::string feature_place(const ShapeFeature& feature, const std::string& path) {
    return "\"" + path + "\" feature " + std::to_string(feature.fid) + ": ";
}

las::Expected<std::vector<core::VerticalCylinder>, std::string> cylinders_of(const ShapeFeature& feature,
                                                                              std::optional<double> radius,
                                                                              const std::string& path) {
    if (!radius) {
        return las::fail(feature_place(feature, path) +
                         "a point becomes a cylinder only with --radius R (e.g. --radius 1.5)");
    }
    std::vector<core::VerticalCylinder> cylinders;
    cylinders.reserve(feature.points.size());
    for (const core::PlanePoint& point : feature.points) cylinders.push_back({point.x, point.y, *radius});
    return cylinders;
}

las::Expected<core::Polygon, std::string> polygon_of(std::vector<core::PolygonPart> parts, const std::string& where) {
    auto polygon = core::Polygon::create(std::move(parts), std::nullopt, std::nullopt);
    if (!polygon) return las::fail(where + polygon.error());
    return std::move(*polygon);
}

}  // namespace

las::Expected<ShapeGeometry, std::string> shape_geometry(const ShapeFeature& feature, std::optional<double> radius,
                                                         const std::string& path) {
    if (feature.points.empty()) {
        auto polygon = polygon_of(feature.parts, feature_place(feature, path));
        if (!polygon) return las::fail(std::move(polygon).error());
        return ShapeGeometry(std::move(*polygon));
    }
    auto cylinders = cylinders_of(feature, radius, path);
    if (!cylinders) return las::fail(std::move(cylinders).error());
    if (cylinders->size() == 1) return ShapeGeometry(cylinders->front());
    return ShapeGeometry(core::GeometryUnion::create({}, std::move(*cylinders)));
}

las::Expected<ShapeGeometry, std::string> union_of_shapes(std::vector<ShapeFeature> features,
                                                          std::optional<double> radius, const std::string& path) {
    std::vector<core::PolygonPart> parts;
    std::vector<core::VerticalCylinder> cylinders;
    for (ShapeFeature& feature : features) {
        for (core::PolygonPart& part : feature.parts) parts.push_back(std::move(part));
        if (feature.points.empty()) continue;
        auto more = cylinders_of(feature, radius, path);
        if (!more) return las::fail(std::move(more).error());
        cylinders.insert(cylinders.end(), more->begin(), more->end());
    }
    std::vector<core::Polygon> polygons;
    if (!parts.empty()) {
        auto polygon = polygon_of(std::move(parts), "\"" + path + "\": ");
        if (!polygon) return las::fail(std::move(polygon).error());
        if (cylinders.empty()) return ShapeGeometry(std::move(*polygon));
        polygons.push_back(std::move(*polygon));
    }
    return ShapeGeometry(core::GeometryUnion::create(std::move(polygons), std::move(cylinders)));
}

}  // namespace vantrel::cli
