// laz_tool: the LASzip codec on its own, for tests and benchmarks.
//
//   laz_tool encode FORMAT EXTRA_BYTES POINT_DATA_OFFSET RECORDS OUT
//       Compresses the raw records in file RECORDS (format 0-10 with EXTRA_BYTES extra
//       bytes) in chunks of 50 000 and writes to OUT what a LAZ file holds from its
//       point data offset on: the chunk table position, the chunks, the chunk table.
//   laz_tool decode FILE THREADS REPEAT
//       Decodes every chunk of FILE REPEAT times on THREADS threads and prints
//       "points seconds" of the fastest round.
// Exits 1 with the failure text on stderr.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

int decode(int argc, char** argv) {
    if (argc != 5) return failed("usage: laz_tool decode FILE THREADS REPEAT");
    auto reader = las::Reader::open(argv[2]);
    if (!reader) return failed(reader.error().message);
    const int threads = std::max(1, std::stoi(argv[3]));
    const int repeat = std::max(1, std::stoi(argv[4]));
    uint64_t points = 0;
    for (size_t i = 0; i < reader->chunk_count(); ++i) points += reader->chunk_point_count(i);

    double best = 1e300;
    for (int round = 0; round < repeat; ++round) {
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
        best = std::min(best, seconds);
    }
    std::printf("%llu %.6f\n", static_cast<unsigned long long>(points), best);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "encode") == 0) return encode(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "decode") == 0) return decode(argc, argv);
    return failed("usage: laz_tool encode|decode ...");
}
