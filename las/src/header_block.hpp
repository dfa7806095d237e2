#pragma once
// The public header block and VLR headers as bytes: decoding what a file holds and
// encoding what the writer puts there.
#include <cstdint>
#include <span>
#include <vector>

#include "las/error.hpp"
#include "las/header.hpp"
#include "las/vlr.hpp"

namespace las::block {

inline constexpr size_t kBaseSize = 227;     // LAS 1.0-1.2
inline constexpr size_t kVlrHeaderSize = 54;
inline constexpr size_t kEvlrHeaderSize = 60;

// 227 up to 1.2, 235 for 1.3, 375 for 1.4, 393 from 1.5 on.
size_t standard_size(const Version& version);

// What the header block says beyond the Header value itself.
struct Placement {
    uint16_t header_size = 0;
    uint32_t offset_to_point_data = 0;
    uint32_t number_of_vlrs = 0;
    uint64_t start_of_first_evlr = 0;
    uint32_t number_of_evlrs = 0;
};

// "the file signature is not 'LASF': [..]" unless the first four bytes spell LASF.
Result<void> check_signature(std::span<const uint8_t> first_four);

// Decodes `bytes` (the whole header block, at least 227 bytes) into the fields of
// `header` that the block holds (no VLRs, EVLRs or paddings around it).
Result<Placement> decode(std::span<const uint8_t> bytes, Header& header);

// Encodes the header block for `header` as the writer stores it, with the bounds
// widened outward to the stored-integer grid.
Result<std::vector<uint8_t>> encode(const Header& header, uint64_t start_of_first_evlr);

// Appends one VLR (or EVLR, with its 64-bit length) as stored.
Result<void> append_record(std::vector<uint8_t>& out, const Vlr& record, bool extended);

// Decodes the fixed part of a VLR (54 bytes) or EVLR (60 bytes); returns the data length.
uint64_t decode_record_header(std::span<const uint8_t> bytes, bool extended, Vlr& record);

}  // namespace las::block
