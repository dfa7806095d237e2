// seed_laz_chunks DATA_DIR OUT_DIR: for every LAZ file below DATA_DIR whose item list
// fuzz_laz_chunk knows, writes its first chunk as a fuzz input (list index, point
// count, chunk bytes) into OUT_DIR.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "las/input_file.hpp"
#include "las/reader.hpp"
#include "targets/laz_chunk.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: seed_laz_chunks DATA_DIR OUT_DIR\n");
        return 2;
    }
    fs::create_directories(argv[2]);
    const auto& lists = vantrel::fuzz::chunk_item_lists();
    int written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
        if (!entry.is_regular_file() || entry.path().extension() != ".laz") continue;
        auto reader = las::Reader::open(entry.path());
        if (!reader || reader->header().number_of_points == 0) continue;
        const las::Header& header = reader->header();
        auto vlr = std::find_if(header.vlrs.begin(), header.vlrs.end(), [](const las::Vlr& v) {
            return v.user_id == "laszip encoded" && v.record_id == 22204;
        });
        if (vlr == header.vlrs.end()) continue;
        auto laszip = las::laz::LaszipVlr::parse(vlr->data);
        if (!laszip) continue;
        size_t index = lists.size();
        for (size_t i = 0; i < lists.size(); ++i) {
            if (lists[i].items == laszip->items && lists[i].compressor == laszip->compressor) index = i;
        }
        if (index == lists.size()) continue;
        auto file = las::InputFile::open(entry.path());
        if (!file) continue;
        // The point data start right after the VLRs and their padding.
        uint64_t offset = header.padding.size() + header.vlr_padding.size();
        offset += header.version.minor >= 4 ? 375 : header.version.minor == 3 ? 235 : 227;
        for (const las::Vlr& v : header.vlrs) offset += 54 + v.data.size();
        auto chunks = las::laz::locate_chunks(*file, offset, header.number_of_points, *laszip);
        if (!chunks || chunks->empty()) continue;
        const las::laz::ChunkEntry& first = chunks->front();
        const uint64_t bytes = std::min<uint64_t>(first.byte_size, 60000);
        std::vector<uint8_t> seed(3 + bytes);
        const auto points =
            static_cast<uint16_t>(std::min<uint64_t>(first.point_count, vantrel::fuzz::kMaxFuzzPoints));
        seed[0] = static_cast<uint8_t>(index);
        seed[1] = static_cast<uint8_t>(points & 0xFF);
        seed[2] = static_cast<uint8_t>(points >> 8);
        if (!file->read_exact_at(first.offset, std::span<uint8_t>(seed).subspan(3))) continue;
        std::ofstream(fs::path(argv[2]) / (entry.path().stem().string() + ".chunk"), std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        ++written;
    }
    std::printf("seed_laz_chunks: %d seeds\n", written);
    return 0;
}
