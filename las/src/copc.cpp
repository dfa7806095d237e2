#include "las/copc.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "byte_io.hpp"

namespace las::copc {
namespace {

// Deeper keys would not fit the 32-bit positions.
constexpr int32_t kMaxDepth = 30;

struct DataNode {
    NodeKey key;
    uint64_t offset = 0;
    uint64_t byte_size = 0;
    uint64_t point_count = 0;
};

bool is_record(const Vlr& vlr, uint16_t record_id) { return vlr.user_id == kUserId && vlr.record_id == record_id; }

bool valid_key(const NodeKey& key) {
    if (key.depth < 0 || key.depth > kMaxDepth) return false;
    const int64_t per_axis = int64_t{1} << key.depth;
    return key.x >= 0 && key.y >= 0 && key.z >= 0 && key.x < per_axis && key.y < per_axis && key.z < per_axis;
}

// `key` is `ancestor` or lies below it.
bool descends_from(const NodeKey& key, const NodeKey& ancestor) {
    if (key.depth < ancestor.depth) return false;
    const int32_t levels = key.depth - ancestor.depth;
    return (key.x >> levels) == ancestor.x && (key.y >> levels) == ancestor.y && (key.z >> levels) == ancestor.z;
}

struct Page {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::optional<NodeKey> node;  // the node a child page starts from; none for the root page
};

struct Hierarchy {
    std::vector<DataNode> nodes;
    bool every_page_read = true;
};

// The pages of one level, by offset, checked and announced to `file` as one batch.
// False when one lies outside the file, is not a whole number of entries, overlaps
// another or one read before, or would take the pages read past the file's size: a
// hierarchy of overlapping pages can then never make the walk longer than the file.
bool announce_level(const ByteSource& file, std::vector<Page>& level, std::set<uint64_t>& visited,
                    uint64_t& bytes_read) {
    std::sort(level.begin(), level.end(), [](const Page& a, const Page& b) { return a.offset < b.offset; });
    std::vector<ByteRange> ranges;
    ranges.reserve(level.size());
    for (const Page& page : level) {
        if (page.size == 0 || page.size % kEntrySize != 0) return false;
        if (page.offset > file.size() || page.size > file.size() - page.offset) return false;
        if (page.size > file.size() - bytes_read) return false;
        if (!visited.insert(page.offset).second) return false;
        if (!ranges.empty() && page.offset < ranges.back().offset + ranges.back().length) return false;
        bytes_read += page.size;
        ranges.push_back({page.offset, page.size});
    }
    file.will_read(ranges);
    return true;
}

// The nodes holding points in the pages `reaches` lets the walk into, level by level
// from the root page. Nothing when a page fails announce_level, cannot be read, holds
// an entry no writer would write, or (a child page) a node outside its own subtree.
std::optional<Hierarchy> read_hierarchy(const ByteSource& file, const Info& info, const CubeTest& reaches) {
    Hierarchy hierarchy;
    std::vector<Page> level{{info.root_hierarchy_offset, info.root_hierarchy_size, std::nullopt}};
    std::set<uint64_t> visited;
    uint64_t bytes_read = 0;
    std::vector<uint8_t> bytes;
    while (!level.empty()) {
        if (!announce_level(file, level, visited, bytes_read)) return std::nullopt;
        std::vector<Page> next;
        for (const Page& page : level) {
            bytes.resize(page.size);
            if (!file.read_exact_at(page.offset, bytes)) return std::nullopt;
            for (std::size_t at = 0; at < bytes.size(); at += kEntrySize) {
                const uint8_t* entry = bytes.data() + at;
                const NodeKey key{bytes::load<int32_t>(entry), bytes::load<int32_t>(entry + 4),
                                  bytes::load<int32_t>(entry + 8), bytes::load<int32_t>(entry + 12)};
                const uint64_t offset = bytes::load<uint64_t>(entry + 16);
                const int32_t byte_size = bytes::load<int32_t>(entry + 24);
                const int32_t point_count = bytes::load<int32_t>(entry + 28);
                if (!valid_key(key)) return std::nullopt;
                // Leaving a page unread trusts that its nodes lie in its node's cube.
                if (page.node && !descends_from(key, *page.node)) return std::nullopt;
                if (point_count == 0) continue;  // an empty node: its children may still hold points
                if (point_count == -1) {
                    if (byte_size <= 0) return std::nullopt;
                    if (reaches(node_cube(info, key))) {
                        next.push_back({offset, static_cast<uint64_t>(byte_size), key});
                    } else {
                        hierarchy.every_page_read = false;
                    }
                    continue;
                }
                if (point_count < 0 || byte_size <= 0) return std::nullopt;
                hierarchy.nodes.push_back(
                    {key, offset, static_cast<uint64_t>(byte_size), static_cast<uint64_t>(point_count)});
            }
        }
        level = std::move(next);
    }
    return hierarchy;
}

}  // namespace

std::optional<Info> parse_info(std::span<const uint8_t> data) {
    if (data.size() != kInfoSize) return std::nullopt;
    Info info;
    info.center_x = bytes::load<double>(data.data());
    info.center_y = bytes::load<double>(data.data() + 8);
    info.center_z = bytes::load<double>(data.data() + 16);
    info.halfsize = bytes::load<double>(data.data() + 24);
    info.spacing = bytes::load<double>(data.data() + 32);
    info.root_hierarchy_offset = bytes::load<uint64_t>(data.data() + 40);
    info.root_hierarchy_size = bytes::load<uint64_t>(data.data() + 48);
    const bool finite = std::isfinite(info.center_x) && std::isfinite(info.center_y) &&
                        std::isfinite(info.center_z) && std::isfinite(info.halfsize);
    // The cube's far corner must stay finite too, or every bound derived from it would not.
    if (!finite || !(info.halfsize > 0.0) || !std::isfinite(std::fabs(info.center_x) + 2 * info.halfsize) ||
        !std::isfinite(std::fabs(info.center_y) + 2 * info.halfsize) ||
        !std::isfinite(std::fabs(info.center_z) + 2 * info.halfsize))
        return std::nullopt;
    return info;
}

Cube node_cube(const Info& info, const NodeKey& key) {
    // Halving is exact, so the side is the same whatever order a writer computed it in.
    const double side = std::ldexp(2.0 * info.halfsize, -key.depth);
    Cube cube;
    cube.min.x = info.center_x - info.halfsize + key.x * side;
    cube.min.y = info.center_y - info.halfsize + key.y * side;
    cube.min.z = info.center_z - info.halfsize + key.z * side;
    cube.max.x = cube.min.x + side;
    cube.max.y = cube.min.y + side;
    cube.max.z = cube.min.z + side;
    return cube;
}

std::optional<std::vector<std::optional<Cube>>> chunk_cubes(const ByteSource& file, const Header& header,
                                                            std::span<const laz::ChunkEntry> chunks,
                                                            const CubeTest& reaches) {
    if (!header.point_format.is_compressed || header.vlrs.empty() || !is_record(header.vlrs.front(), kInfoRecordId))
        return std::nullopt;
    if (std::none_of(header.evlrs.begin(), header.evlrs.end(),
                     [](const Vlr& evlr) { return is_record(evlr, kHierarchyRecordId); }))
        return std::nullopt;
    const std::optional<Info> info = parse_info(header.vlrs.front().data);
    if (!info) return std::nullopt;
    std::optional<Hierarchy> hierarchy = read_hierarchy(file, *info, reaches);
    if (!hierarchy) return std::nullopt;
    std::vector<DataNode>& nodes = hierarchy->nodes;
    if (nodes.size() > chunks.size()) return std::nullopt;
    if (hierarchy->every_page_read && nodes.size() != chunks.size()) return std::nullopt;

    uint64_t points = 0;
    std::vector<NodeKey> keys;
    keys.reserve(nodes.size());
    for (const DataNode& node : nodes) {
        points += node.point_count;  // under 2^31 per node, no more nodes than chunks (under 2^32): no wrap
        keys.push_back(node.key);
    }
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return std::nullopt;
    if (hierarchy->every_page_read ? points != header.number_of_points : points > header.number_of_points)
        return std::nullopt;

    std::sort(nodes.begin(), nodes.end(), [](const DataNode& a, const DataNode& b) { return a.offset < b.offset; });
    if (std::adjacent_find(nodes.begin(), nodes.end(), [](const DataNode& a, const DataNode& b) {
            return a.offset == b.offset;
        }) != nodes.end())
        return std::nullopt;
    // Chunk offsets ascend and node offsets are distinct, so a node matches one chunk at most.
    std::vector<std::optional<Cube>> cubes(chunks.size());
    std::size_t matched = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const laz::ChunkEntry& chunk = chunks[i];
        auto node = std::lower_bound(nodes.begin(), nodes.end(), chunk.offset,
                                     [](const DataNode& n, uint64_t offset) { return n.offset < offset; });
        if (node == nodes.end() || node->offset != chunk.offset) continue;
        if (node->byte_size != chunk.byte_size || node->point_count != chunk.point_count) return std::nullopt;
        cubes[i] = node_cube(*info, node->key);
        ++matched;
    }
    if (matched != nodes.size()) return std::nullopt;
    return cubes;
}

}  // namespace las::copc
