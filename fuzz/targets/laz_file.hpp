#pragma once
// A whole LAS/LAZ file: header, LASzip VLR, chunk table, and every chunk decoded.
// Chunks are read one at a time, as the extraction pipeline reads them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "las/reader.hpp"
#include "check.hpp"
#include "memory_file.hpp"

namespace vantrel::fuzz {

inline int laz_file_one_input(const uint8_t* data, size_t size) {
    MemoryFile file(data, size);
    if (!file.ok()) return 0;
    las::Result<las::Reader> reader = las::Reader::open(file.path());
    if (!reader) return 0;
    const size_t record_length = reader->record_format().record_length();
    std::vector<uint8_t> records;
    // In order, up to the first failure, as a tile reader goes: a lying count may
    // claim more chunks than could ever be visited.
    for (size_t i = 0; i < reader->chunk_count(); ++i) {
        las::Result<void> read = reader->read_chunk(i, records);
        if (!read) {
            VANTREL_FUZZ_CHECK(!read.error().message.empty());
            return 0;
        }
        VANTREL_FUZZ_CHECK(records.size() == reader->chunk_point_count(i) * record_length);
    }
    return 0;
}

}  // namespace vantrel::fuzz
