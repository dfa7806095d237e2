#pragma once
// Cloud-optimised LAZ files: an octree whose nodes are the LAZ chunks. The info record
// (first VLR) gives the root cube; the hierarchy (an EVLR of pages of entries) gives
// each node's key and the chunk holding its points. A reader may then leave out the
// chunks whose cube a query cannot reach.
#include <cstdint>
#include <functional>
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

// Whether a cube can hold a point the caller wants. It must refuse every cube inside a
// cube it refuses: a hierarchy page whose node's cube it refuses is never read.
using CubeTest = std::function<bool(const Cube&)>;

// Per chunk of `chunks`, in chunk order, the cube of the octree node holding its points,
// reading the hierarchy from its root page down only into the pages whose node's cube
// `reaches` accepts: the pages of one level are announced to `file` together (a remote
// file fetches them at once) and read each at most once, within the file's bounds.
// A chunk whose node lies in a page left unread has no cube: no point of it can pass
// `reaches`. Nothing unless the file is a consistent octree as far as it is read: its
// first VLR is the info record, the hierarchy EVLR is there, every child page holds
// its node and descendants only, and every node holding points matches a chunk (offset,
// byte size, point count). When every page is read, the nodes must also match the
// chunks one to one and add up to the header's point count. The file is otherwise read
// whole like any LAZ file.
std::optional<std::vector<std::optional<Cube>>> chunk_cubes(const ByteSource& file, const Header& header,
                                                            std::span<const laz::ChunkEntry> chunks,
                                                            const CubeTest& reaches);

}  // namespace las::copc
