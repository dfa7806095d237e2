// decode_tiles: decodes every chunk of the given tiles on the process-wide pool and
// discards the records. The benchmarks' floor for an extraction: the reading alone.
//
//   decode_tiles FILE...
//
// Prints {"tiles": N, "points": N} on stdout; on a failure prints its text and exits 1.
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "pointcloud/reader.hpp"

int main(int argc, char** argv) {
    using vantrel::core::PointCloudReader;
    const size_t tiles = static_cast<size_t>(argc > 1 ? argc - 1 : 0);
    std::atomic<uint64_t> points{0};
    std::atomic<bool> failed{false};
    tbb::enumerable_thread_specific<std::vector<uint8_t>> buffers;
    tbb::parallel_for(size_t{0}, tiles, [&](size_t t) {
        auto reader = PointCloudReader::open(argv[t + 1]);
        if (!reader) {
            std::fprintf(stderr, "%s: %s\n", argv[t + 1], reader.error().to_string().c_str());
            failed = true;
            return;
        }
        const size_t length = reader->record_format().record_length();
        tbb::parallel_for(size_t{0}, reader->chunk_count(), [&](size_t chunk) {
            std::vector<uint8_t>& records = buffers.local();
            auto read = reader->read_chunk(chunk, records);
            if (!read) {
                std::fprintf(stderr, "%s: %s\n", argv[t + 1], read.error().to_string().c_str());
                failed = true;
                return;
            }
            points += records.size() / length;
        });
    });
    if (failed) return 1;
    std::printf("{\"tiles\": %zu, \"points\": %llu}\n", tiles,
                static_cast<unsigned long long>(points.load()));
    return 0;
}
