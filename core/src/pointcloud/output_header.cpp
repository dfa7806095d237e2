#include "pointcloud/output_header.hpp"

namespace vantrel::core {

Result<las::Header> derive_output_header(const las::Header& first_tile_header) {
    las::Result<las::Header> assembled = las::assemble(first_tile_header);
    if (!assembled) return fail(Error::point_cloud_io(std::move(assembled).error()));
    return std::move(assembled).value();
}

}  // namespace vantrel::core
