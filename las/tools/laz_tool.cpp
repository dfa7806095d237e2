// laz_tool: the LASzip codec on its own, for tests and benchmarks.
//
//   laz_tool encode FORMAT EXTRA_BYTES POINT_DATA_OFFSET RECORDS OUT
//       Compresses the raw records in file RECORDS (format 0-10 with EXTRA_BYTES extra
//       bytes) in chunks of 50 000 and writes to OUT what a LAZ file holds from its
//       point data offset on: the chunk table position, the chunks, the chunk table.
//   laz_tool decode FILE THREADS REPEAT
//       Decodes every chunk of FILE on THREADS threads, once to warm up and then
//       REPEAT times, and prints "points seconds cpu_seconds" with the median round's
//       seconds and the median round's CPU seconds of the process (every thread's).
//   laz_tool positions FILE REPEAT
//       Decodes only the x/y layer (with returns and channel) of every chunk of FILE, a
//       layered LAZ file, on this thread, once to warm up and then REPEAT times, and
//       prints "points seconds" with the median round's CPU seconds of this thread: the
//       step a small query over a cloud-optimised file spends most of its time in.
//   laz_tool compress THREADS REPEAT FILE...
//       Reads every record of the FILEs (LAS or LAZ, one record layout) into memory, one
//       after the other, then compresses them in chunks of 50 000 points, once to warm
//       up and then REPEAT times, with the chunks spread over THREADS threads, and prints
//       "points seconds compressed_bytes" with the median round's seconds.
// Exits 1 with the failure text on stderr.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "las/laz/chunks.hpp"
#include "las/point_format.hpp"
#include "las/reader.hpp"

namespace {

int failed(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int encode(int argc, char** argv) {
    if (argc != 7) return failed("usage: laz_tool encode FORMAT EXTRA_BYTES POINT_DATA_OFFSET RECORDS OUT");
    auto format = las::PointFormat::from_number(static_cast<uint8_t>(std::stoi(argv[2])));
    if (!format) return failed(format.error().message);
    format->extra_bytes = static_cast<uint16_t>(std::stoi(argv[3]));
    const uint64_t point_data_offset = std::stoull(argv[4]);
    std::ifstream in(argv[5], std::ios::binary);
    const std::vector<uint8_t> records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t record_length = format->record_length();
    const size_t points = records.size() / record_length;
    constexpr size_t chunk_points = 50000;

    std::vector<uint8_t> out(8);
    std::vector<las::laz::ChunkEntry> chunks;
    for (size_t first = 0; first < points; first += chunk_points) {
        const size_t count = std::min(chunk_points, points - first);
        auto data = las::laz::encode_chunk(
            *format, std::span<const uint8_t>(records).subspan(first * record_length, count * record_length));
        if (!data) return failed(data.error().message);
        chunks.push_back({point_data_offset + out.size(), data->size(), count});
        out.insert(out.end(), data->begin(), data->end());
    }
    const int64_t table_position = static_cast<int64_t>(point_data_offset + out.size());
    std::memcpy(out.data(), &table_position, 8);
    const auto table = las::laz::serialize_chunk_table(chunks, false);
    out.insert(out.end(), table.begin(), table.end());
    std::ofstream(argv[6], std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                  static_cast<std::streamsize>(out.size()));
    return 0;
}

// The median of the timed rounds (the mean of the middle two for an even count).
double median(std::vector<double> rounds) {
    std::sort(rounds.begin(), rounds.end());
    const size_t half = rounds.size() / 2;
    return rounds.size() % 2 ? rounds[half] : (rounds[half - 1] + rounds[half]) / 2;
}

double cpu_seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }
double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

// The points of every chunk: what a timed round decodes.
uint64_t chunked_points(const las::Reader& reader) {
    uint64_t points = 0;
    for (size_t i = 0; i < reader.chunk_count(); ++i) points += reader.chunk_point_count(i);
    return points;
}

int decode(int argc, char** argv) {
    if (argc != 5) return failed("usage: laz_tool decode FILE THREADS REPEAT");
    auto reader = las::Reader::open(argv[2]);
    if (!reader) return failed(reader.error().message);
    const int threads = std::max(1, std::stoi(argv[3]));
    const int repeat = std::max(1, std::stoi(argv[4]));
    const uint64_t points = chunked_points(*reader);

    std::vector<double> rounds;
    std::vector<double> cpu_rounds;
    for (int round = 0; round <= repeat; ++round) {
        const double start_cpu = process_cpu_seconds();
        std::atomic<size_t> next{0};
        std::atomic<bool> ok{true};
        std::string failure;
        const auto start = std::chrono::steady_clock::now();
        auto work = [&] {
            std::vector<uint8_t> records;
            for (size_t i = next++; i < reader->chunk_count(); i = next++) {
                if (auto read = reader->read_chunk(i, records); !read) {
                    if (ok.exchange(false)) failure = read.error().message;
                    return;
                }
            }
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
        for (auto& t : pool) t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) return failed(failure);
        if (round > 0) {
            rounds.push_back(seconds);
            cpu_rounds.push_back(process_cpu_seconds() - start_cpu);
        }
    }
    std::printf("%llu %.6f %.6f\n", static_cast<unsigned long long>(points), median(rounds), median(cpu_rounds));
    return 0;
}

int positions(int argc, char** argv) {
    if (argc != 4) return failed("usage: laz_tool positions FILE REPEAT");
    auto reader = las::Reader::open(argv[2]);
    if (!reader) return failed(reader.error().message);
    if (!reader->reads_positions_apart()) return failed(std::string(argv[2]) + ": the points are not stored in layers");
    const int repeat = std::max(1, std::stoi(argv[3]));
    const uint64_t points = chunked_points(*reader);

    std::vector<double> rounds;
    std::vector<uint8_t> records;
    for (int round = 0; round <= repeat; ++round) {
        const double start = thread_cpu_seconds();
        for (size_t i = 0; i < reader->chunk_count(); ++i) {
            if (auto read = reader->read_chunk_layers(i, records, las::LayerSet{}); !read)
                return failed(read.error().message);
        }
        if (round > 0) rounds.push_back(thread_cpu_seconds() - start);
    }
    std::printf("%llu %.6f\n", static_cast<unsigned long long>(points), median(rounds));
    return 0;
}

int compress(int argc, char** argv) {
    if (argc < 5) return failed("usage: laz_tool compress THREADS REPEAT FILE...");
    const int threads = std::max(1, std::stoi(argv[2]));
    const int repeat = std::max(1, std::stoi(argv[3]));
    std::optional<las::PointFormat> layout;
    std::vector<uint8_t> records;
    std::vector<uint8_t> chunk;
    for (int f = 4; f < argc; ++f) {
        auto reader = las::Reader::open(argv[f]);
        if (!reader) return failed(reader.error().message);
        if (!layout) layout = reader->record_format();
        if (!layout->same_layout(reader->record_format())) return failed(std::string(argv[f]) + ": another record layout");
        for (size_t i = 0; i < reader->chunk_count(); ++i) {
            if (auto read = reader->read_chunk(i, chunk); !read) return failed(read.error().message);
            records.insert(records.end(), chunk.begin(), chunk.end());
        }
    }
    const las::PointFormat format = *layout;
    const size_t record_length = format.record_length();
    const size_t points = records.size() / record_length;
    constexpr size_t chunk_points = 50000;
    const size_t chunk_count = (points + chunk_points - 1) / chunk_points;

    // Limits the pool for this process only; the library itself never caps it.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
    std::vector<double> rounds;
    size_t compressed = 0;
    for (int round = 0; round <= repeat; ++round) {
        std::vector<std::optional<las::Result<std::vector<uint8_t>>>> encoded(chunk_count);
        const auto start = std::chrono::steady_clock::now();
        tbb::parallel_for(size_t{0}, chunk_count, [&](size_t i) {
            const size_t first = i * chunk_points;
            const size_t count = std::min(chunk_points, points - first);
            encoded[i].emplace(las::laz::encode_chunk(
                format, std::span<const uint8_t>(records).subspan(first * record_length, count * record_length)));
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        compressed = 0;
        for (auto& result : encoded) {
            if (!*result) return failed(result->error().message);
            compressed += (*result)->size();
        }
        if (round > 0) rounds.push_back(seconds);
    }
    std::printf("%llu %.6f %llu\n", static_cast<unsigned long long>(points), median(rounds),
                static_cast<unsigned long long>(compressed));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "encode") == 0) return encode(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "decode") == 0) return decode(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "positions") == 0) return positions(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "compress") == 0) return compress(argc, argv);
    return failed("usage: laz_tool encode|decode|positions|compress ...");
}
