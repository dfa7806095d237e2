// write_kept_bench: what writing an extraction's outputs costs by itself. Reads every
// point of the given files into memory first (not timed), then writes each file's points
// into OUT_DIR/<name>.laz as an extraction writes its output: the header derived from
// the file's, the records through the output writer, LAZ chunks compressed as they
// fill; the files side by side on the process-wide pool, as a many-jobs run writes them.
//
//   write_kept_bench OUT_DIR FILE...
//
// Prints {"files": N, "points": N, "seconds": S} (S: the writing alone, wall time) on
// stdout; on a failure prints its text and exits 1.
#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "las/point_records.hpp"
#include "pointcloud/output_header.hpp"
#include "pointcloud/reader.hpp"
#include "pointcloud/writer.hpp"

namespace {

using namespace vantrel::core;

struct Loaded {
    std::filesystem::path output;
    las::Header header;
    las::PointRecords records;
};

std::optional<Loaded> load(const char* path, const std::filesystem::path& out_dir) {
    auto reader = PointCloudReader::open(path);
    if (!reader) {
        std::fprintf(stderr, "%s: %s\n", path, reader.error().to_string().c_str());
        return std::nullopt;
    }
    Loaded loaded{out_dir / (std::filesystem::path(path).stem().string() + ".laz"), reader->header(),
                  las::PointRecords{reader->record_format(), reader->header().transforms, {}}};
    std::vector<uint8_t> chunk;
    for (std::size_t i = 0; i < reader->chunk_count(); ++i) {
        if (auto read = reader->read_chunk(i, chunk); !read) {
            std::fprintf(stderr, "%s: %s\n", path, read.error().to_string().c_str());
            return std::nullopt;
        }
        loaded.records.bytes.insert(loaded.records.bytes.end(), chunk.begin(), chunk.end());
    }
    return loaded;
}

bool write(const Loaded& loaded) {
    auto header = derive_output_header(loaded.header);
    if (!header) return false;
    auto writer = PointCloudWriter::create(loaded.output, std::move(header).value());
    if (!writer || !writer->write_points(loaded.records)) return false;
    while (auto full = writer->take_full_chunk()) {
        auto compressed = PointCloudWriter::compress_chunk(writer->output_format(), *full);
        const uint64_t count = full->size() / writer->output_format().record_length();
        if (!compressed || !writer->append_compressed_chunk(*compressed, count)) return false;
    }
    return static_cast<bool>(writer->close());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: write_kept_bench OUT_DIR FILE...\n");
        return 1;
    }
    const std::filesystem::path out_dir = argv[1];
    std::vector<Loaded> files;
    uint64_t points = 0;
    for (int i = 2; i < argc; ++i) {
        std::optional<Loaded> loaded = load(argv[i], out_dir);
        if (!loaded) return 1;
        points += loaded->records.size();
        files.push_back(std::move(*loaded));
    }
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
        if (!write(files[i])) failed = true;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) {
        std::fprintf(stderr, "a write failed\n");
        return 1;
    }
    std::printf("{\"files\": %zu, \"points\": %llu, \"seconds\": %.6f}\n", files.size(),
                static_cast<unsigned long long>(points), seconds);
    return 0;
}
