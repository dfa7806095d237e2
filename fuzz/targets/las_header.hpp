#pragma once
// The LAS header block, VLR and EVLR parser, fed a whole file.
#include <cstddef>
#include <cstdint>

#include "las/reader.hpp"
#include "check.hpp"
#include "memory_file.hpp"

namespace vantrel::fuzz {

inline int las_header_one_input(const uint8_t* data, size_t size) {
    MemoryFile file(data, size);
    if (!file.ok()) return 0;
    las::Result<las::Reader> reader = las::Reader::open(file.path());
    if (!reader) {
        VANTREL_FUZZ_CHECK(!reader.error().message.empty());
        return 0;
    }
    const las::Header& header = reader->header();
    // An opened header always passes the assembly rules again unchanged: the output
    // header of an extraction is derived exactly this way.
    las::Result<las::Header> again = las::assemble(header);
    VANTREL_FUZZ_CHECK(again.has_value());
    VANTREL_FUZZ_CHECK(header.point_format.record_length() >= header.point_format.base_record_length());
    // The first and last chunks exist whenever points are claimed, however many.
    if (header.number_of_points > 0) {
        VANTREL_FUZZ_CHECK(reader->chunk_count() > 0);
        VANTREL_FUZZ_CHECK(reader->chunk_point_count(reader->chunk_count() - 1) > 0);
    }
    return 0;
}

}  // namespace vantrel::fuzz
