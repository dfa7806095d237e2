#include "las/reader.hpp"

#include <algorithm>

#include "header_block.hpp"

namespace las {
namespace {

constexpr uint64_t kPlainChunkPoints = 50000;

Error format_error(std::string message) { return {ErrorKind::Format, std::move(message)}; }

Result<std::vector<uint8_t>> read_bytes(const InputFile& file, uint64_t offset, uint64_t count) {
    // Refuse before allocating: a corrupt length must not claim gigabytes.
    if (offset > file.size() || count > file.size() - offset) return fail(Error::eof());
    std::vector<uint8_t> out(count);
    auto read = file.read_exact_at(offset, out);
    if (!read) return fail(std::move(read).error());
    return out;
}

// Reads `count` VLRs (or EVLRs) from `offset`; returns the offset after the last.
Result<uint64_t> read_records(const InputFile& file, uint64_t offset, uint64_t count, bool extended,
                              std::vector<Vlr>& out) {
    const size_t fixed = extended ? block::kEvlrHeaderSize : block::kVlrHeaderSize;
    for (uint64_t i = 0; i < count; ++i) {
        auto head = read_bytes(file, offset, fixed);
        if (!head) return fail(std::move(head).error());
        Vlr record;
        const uint64_t length = block::decode_record_header(*head, extended, record);
        auto data = read_bytes(file, offset + fixed, length);
        if (!data) return fail(std::move(data).error());
        record.data = std::move(*data);
        out.push_back(std::move(record));
        offset += fixed + length;
    }
    return offset;
}

struct Decoded {
    Header header;
    uint64_t point_data_offset = 0;
};

Result<Decoded> decode_header(const InputFile& file) {
    auto signature = read_bytes(file, 0, 4);
    if (!signature) return fail(std::move(signature).error());
    if (auto valid = block::check_signature(*signature); !valid) return fail(std::move(valid).error());
    auto base = read_bytes(file, 0, block::kBaseSize);
    if (!base) return fail(std::move(base).error());
    const uint16_t header_size = static_cast<uint16_t>((*base)[94] | ((*base)[95] << 8));
    if (header_size > block::kBaseSize) {
        auto whole = read_bytes(file, 0, header_size);
        if (!whole) return fail(std::move(whole).error());
        base = std::move(whole);
    }

    Decoded decoded;
    Header& header = decoded.header;
    auto placement = block::decode(*base, header);
    if (!placement) return fail(std::move(placement).error());
    decoded.point_data_offset = placement->offset_to_point_data;

    auto vlrs_end = read_records(file, placement->header_size, placement->number_of_vlrs, false, header.vlrs);
    if (!vlrs_end) return fail(std::move(vlrs_end).error());
    if (placement->offset_to_point_data < *vlrs_end) {
        return fail(format_error("offset to the point data is too small: " +
                                 std::to_string(placement->offset_to_point_data)));
    }
    auto vlr_padding = read_bytes(file, *vlrs_end, placement->offset_to_point_data - *vlrs_end);
    if (!vlr_padding) return fail(std::move(vlr_padding).error());
    header.vlr_padding = std::move(*vlr_padding);

    if (header.version == Version{1, 4} && placement->number_of_evlrs != 0 && placement->start_of_first_evlr != 0) {
        const uint64_t start = placement->start_of_first_evlr;
        if (!header.point_format.is_compressed) {
            const uint64_t points_end =
                placement->offset_to_point_data + header.number_of_points * header.point_format.record_length();
            if (start < points_end) {
                return fail(format_error("offset to the start of the evlrs is too small: " + std::to_string(start)));
            }
            auto point_padding = read_bytes(file, points_end, start - points_end);
            if (!point_padding) return fail(std::move(point_padding).error());
            header.point_padding = std::move(*point_padding);
        }
        auto evlrs_end = read_records(file, start, placement->number_of_evlrs, true, header.evlrs);
        if (!evlrs_end) return fail(std::move(evlrs_end).error());
    }
    return decoded;
}

}  // namespace

Result<Reader> Reader::open(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return fail(std::move(file).error());
    auto decoded = decode_header(*file);
    if (!decoded) return fail(std::move(decoded).error());

    Header& header = decoded->header;
    std::vector<std::string> warnings;
    if (auto minimum = minimum_version(header); minimum && *minimum > header.version) {
        warnings.push_back("upgrading las version to " + to_string(*minimum) + " (from " +
                           to_string(header.version) + ")");
        header.version = *minimum;
    }
    auto assembled = assemble(std::move(header));
    if (!assembled) return fail(std::move(assembled).error());

    Reader reader(std::move(*file), std::move(*assembled));
    reader.warnings_ = std::move(warnings);
    const Header& h = reader.header_;
    const uint64_t offset = decoded->point_data_offset;
    if (h.point_format.is_compressed) {
        auto vlr = std::find_if(h.vlrs.begin(), h.vlrs.end(), is_laszip_vlr);
        if (vlr == h.vlrs.end()) return fail(Error{ErrorKind::Laszip, "laszip vlr not found"});
        auto laszip = laz::LaszipVlr::parse(vlr->data);
        if (!laszip) return fail(std::move(laszip).error());
        auto decoder = laz::ChunkDecoder::create(*laszip, h.point_format);
        if (!decoder) return fail(std::move(decoder).error());
        auto chunks = laz::locate_chunks(reader.file_, offset, h.number_of_points, *laszip);
        if (!chunks) return fail(std::move(chunks).error());
        reader.decoder_.emplace(std::move(*decoder));
        reader.chunks_ = std::move(*chunks);
    } else {
        const uint64_t record_length = h.point_format.record_length();
        for (uint64_t first = 0; first < h.number_of_points; first += kPlainChunkPoints) {
            const uint64_t count = std::min(kPlainChunkPoints, h.number_of_points - first);
            reader.chunks_.push_back({offset + first * record_length, count * record_length, count});
        }
    }
    return reader;
}

PointFormat Reader::record_format() const {
    PointFormat format = header_.point_format;
    format.is_compressed = false;
    return format;
}

Result<void> Reader::read_chunk_into(size_t i, std::span<uint8_t> out) const {
    const laz::ChunkEntry& chunk = chunks_[i];
    if (!decoder_) return file_.read_exact_at(chunk.offset, out);
    auto compressed = read_bytes(file_, chunk.offset, chunk.byte_size);
    if (!compressed) return fail(std::move(compressed).error());
    return decoder_->decode(*compressed, chunk.point_count, out);
}

Result<void> Reader::read_chunk(size_t i, std::vector<uint8_t>& records) const {
    records.resize(chunks_[i].point_count * header_.point_format.record_length());
    return read_chunk_into(i, records);
}

Result<PointRecords> Reader::read_all() const {
    PointRecords records{record_format(), header_.transforms, {}};
    const uint64_t record_length = header_.point_format.record_length();
    uint64_t total = 0;
    for (const auto& chunk : chunks_) total += chunk.point_count;
    records.bytes.resize(total * record_length);
    uint64_t at = 0;
    for (size_t i = 0; i < chunks_.size(); ++i) {
        const uint64_t size = chunks_[i].point_count * record_length;
        auto read = read_chunk_into(i, std::span<uint8_t>(records.bytes).subspan(at, size));
        if (!read) return fail(std::move(read).error());
        at += size;
    }
    return records;
}

}  // namespace las
