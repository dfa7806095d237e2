#pragma once
#include <cstdint>
#include <vector>

#include "las/point_records.hpp"

namespace vantrel::core {

// What one tile contributed: all its records were read; the kept ones follow in
// file order, one batch per chunk that kept any.
struct TileYield {
    uint64_t points_read = 0;
    std::vector<las::PointRecords> kept;
};

}  // namespace vantrel::core
