#pragma once
// ExtractionPipeline: turns (tile index, output path, geometry) into one output file
// and the statistics of the run.
#include <filesystem>

#include "error.hpp"
#include "filter/attribute_filter.hpp"
#include "geometry/traits.hpp"
#include "pipeline/extraction_control.hpp"

namespace vantrel::core {

class ExtractionPipeline {
public:
    // `filter` must have passed AttributeFilter::refusal; the default keeps every point
    // the geometry keeps.
    ExtractionPipeline(std::filesystem::path index_path, std::filesystem::path output_path, bool verbose,
                       AttributeFilter filter = {})
        : index_path_(std::move(index_path)),
          output_path_(std::move(output_path)),
          verbose_(verbose),
          filter_(std::move(filter)) {}

    // One instantiation per geometry kind (BoundingBox, VerticalCylinder, Frustum, Polygon,
    // GeometryUnion), provided by executor.cpp, so the per-point test is inlined in the
    // filter loop.
    // `control` is for callers that show progress or may cancel; without it nothing
    // changes.
    template <ExtractGeometry G>
    Result<ExtractionStats> execute(const G& geometry, const ExtractionControl& control = {}) const;

    const std::filesystem::path& index_path() const noexcept { return index_path_; }
    const std::filesystem::path& output_path() const noexcept { return output_path_; }
    bool verbose() const noexcept { return verbose_; }
    const AttributeFilter& filter() const noexcept { return filter_; }

private:
    std::filesystem::path index_path_;
    std::filesystem::path output_path_;
    bool verbose_;
    AttributeFilter filter_;
};

}  // namespace vantrel::core
