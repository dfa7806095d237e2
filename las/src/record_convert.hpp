#pragma once
// Converting raw records from one format and transforms into another.
#include <cstdint>
#include <optional>
#include <span>

#include "las/error.hpp"
#include "las/header.hpp"
#include "las/point_format.hpp"
#include "record_codec.hpp"

namespace las::record {

class Converter {
public:
    Converter(const PointFormat& from, const Transforms& from_transforms, const PointFormat& to,
              const Transforms& to_transforms, const Version& version);

    // Equal layouts and transforms: records are copied unchanged.
    bool is_copy() const noexcept { return copy_; }

    struct Outcome {
        size_t converted = 0;         // records stored in `out` before the failure
        std::optional<Error> failure;
    };
    // Converts whole records of `from` into `out` (room for as many records of `to`).
    Outcome convert(std::span<const uint8_t> from, uint8_t* out) const;

private:
    Layout from_;
    Layout to_;
    Transforms from_transforms_;
    Transforms to_transforms_;
    Version version_;
    bool copy_ = false;
};

}  // namespace las::record
