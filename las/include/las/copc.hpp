#pragma once
// Cloud-optimised LAZ files: an octree whose nodes are the LAZ chunks. The info record
// (first VLR) gives the root cube; the hierarchy (an EVLR of pages of entries) gives
// each node's key and the chunk holding its points. A reader may then leave out the
// chunks whose cube a query cannot reach.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "las/header.hpp"
#include "las/byte_source.hpp"
#include "las/laz/chunks.hpp"

namespace las::copc {

inline constexpr const char* kUserId = "copc";
inline constexpr uint16_t kInfoRecordId = 1;
inline constexpr uint16_t kHierarchyRecordId = 1000;
inline constexpr std::size_t kInfoSize = 160;
inline constexpr std::size_t kEntrySize = 32;

struct Info {
    double center_x = 0.0;
    double center_y = 0.0;
    double center_z = 0.0;
    double halfsize = 0.0;
    double spacing = 0.0;
    uint64_t root_hierarchy_offset = 0;
    uint64_t root_hierarchy_size = 0;
};

// Nothing unless `data` is a whole info record with a finite, positive root cube.
std::optional<Info> parse_info(std::span<const uint8_t> data);

// A node's cube in the file's scaled coordinates, bounds included.
using Cube = Bounds;

// One octree node: its depth and its position among the 2^depth cubes per axis.
struct NodeKey {
    int32_t depth = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    friend auto operator<=>(const NodeKey&, const NodeKey&) = default;
};

// side = 2 * halfsize / 2^depth; min = center - halfsize + key * side.
Cube node_cube(const Info& info, const NodeKey& key);

// The cube of every chunk of `chunks`, in chunk order, when the file is a consistent
// octree: its first VLR is the info record, the hierarchy EVLR is there, and the nodes
// holding points match the chunks one to one (offset, byte size, point count) and add
// up to the header's point count. Nothing otherwise: the file is then read whole like
// any LAZ file. Hierarchy pages are read from `file` within its bounds, each at most once.
std::optional<std::vector<Cube>> chunk_cubes(const ByteSource& file, const Header& header,
                                             std::span<const laz::ChunkEntry> chunks);

}  // namespace las::copc
