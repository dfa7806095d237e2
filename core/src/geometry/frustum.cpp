// PLACEHOLDER until the frustum lands.
#include "geometry/frustum.hpp"

namespace vantrel::core {

las::Expected<Frustum, std::string> Frustum::create(double origin_x, double origin_y, double origin_z, double,
                                                    double, double, double, double min_distance,
                                                    double max_distance) {
    Frustum frustum;
    frustum.origin_x = origin_x;
    frustum.origin_y = origin_y;
    frustum.origin_z = origin_z;
    frustum.min_distance = min_distance;
    frustum.max_distance = max_distance;
    return frustum;
}

bool Frustum::contains_xyz(double, double, double) const noexcept { return false; }
bool Frustum::intersects_rect(const Rect&) const noexcept { return false; }
Rect Frustum::compute_bounding_box() const noexcept { return {}; }

}  // namespace vantrel::core
