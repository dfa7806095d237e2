// PLACEHOLDER until the pipeline lands: every extraction fails.
#include "pipeline/executor.hpp"

#include "geometry/box.hpp"
#include "geometry/cylinder.hpp"
#include "geometry/frustum.hpp"

namespace vantrel::core {

template <ExtractGeometry G>
Result<ExtractionStats> ExtractionPipeline::execute(const G&) const {
    return fail(TileIndexError::no_tiles_found());
}

template Result<ExtractionStats> ExtractionPipeline::execute(const BoundingBox&) const;
template Result<ExtractionStats> ExtractionPipeline::execute(const VerticalCylinder&) const;
template Result<ExtractionStats> ExtractionPipeline::execute(const Frustum&) const;

}  // namespace vantrel::core
