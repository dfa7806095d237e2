#pragma once
// One tile the index selected for an extraction.
#include <memory>
#include <string>

#include "geometry/traits.hpp"
#include "vantrel_io/stored_layout.hpp"

namespace vantrel::core {

struct TileInfo {
    // The row's `location` exactly as stored: relative paths stay relative to the
    // process's working directory, not to the index file.
    std::string location;
    // The footprint envelope from the geometry header, each axis ordered min <= max.
    Rect bounds;
    // For a remote tile, what the index keeps of its layout (see
    // vantrel_io/stored_layout.hpp); none for local tiles and indexes without it.
    std::shared_ptr<const io::StoredLayout> stored_layout;
    friend bool operator==(const TileInfo&, const TileInfo&) = default;
};

}  // namespace vantrel::core
