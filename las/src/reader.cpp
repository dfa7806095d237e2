#include "las/reader.hpp"

#include <algorithm>
#include <cassert>

#include "header_block.hpp"
#include "las/input_file.hpp"
#include "laz/layered.hpp"

namespace las {
namespace {

constexpr uint64_t kPlainChunkPoints = 50000;

Error format_error(std::string message) { return {ErrorKind::Format, std::move(message)}; }

Result<std::vector<uint8_t>> read_bytes(const ByteSource& file, uint64_t offset, uint64_t count) {
    // Refuse before allocating: a corrupt length must not claim gigabytes.
    if (offset > file.size() || count > file.size() - offset) return fail(Error::eof());
    std::vector<uint8_t> out(count);
    auto read = file.read_exact_at(offset, out);
    if (!read) return fail(std::move(read).error());
    return out;
}

// Reads `count` VLRs (or EVLRs) from `offset`; returns the offset after the last.
Result<uint64_t> read_records(const ByteSource& file, uint64_t offset, uint64_t count, bool extended,
                              std::vector<Vlr>& out) {
    const size_t fixed = extended ? block::kEvlrHeaderSize : block::kVlrHeaderSize;
    for (uint64_t i = 0; i < count; ++i) {
        auto head = read_bytes(file, offset, fixed);
        if (!head) return fail(std::move(head).error());
        Vlr record;
        const uint64_t length = block::decode_record_header(*head, extended, record);
        if (offset + fixed > file.size() || length > file.size() - offset - fixed) return fail(Error::eof());
        // A COPC hierarchy may be larger than the rest of the metadata together: its
        // pages are read where a query needs them (copc::chunk_cubes), never here.
        if (!(extended && record.user_id == copc::kUserId && record.record_id == copc::kHierarchyRecordId)) {
            auto data = read_bytes(file, offset + fixed, length);
            if (!data) return fail(std::move(data).error());
            record.data = std::move(*data);
        }
        out.push_back(std::move(record));
        offset += fixed + length;
    }
    return offset;
}

struct Decoded {
    Header header;
    uint64_t point_data_offset = 0;
};

Result<Decoded> decode_header(const ByteSource& file) {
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

    // EVLRs exist from 1.4 on; the header's own rule places them.
    if (header.version >= Version{1, 4} && placement->number_of_evlrs != 0 && placement->start_of_first_evlr != 0) {
        const uint64_t start = placement->start_of_first_evlr;
        if (!header.point_format.is_compressed) {
            // A point count whose data end lies past 2^64 overflows: no EVLR start can follow it.
            uint64_t points_size = 0, points_end = 0;
            const bool overflow =
                __builtin_mul_overflow(header.number_of_points, header.point_format.record_length(), &points_size) ||
                __builtin_add_overflow(placement->offset_to_point_data, points_size, &points_end);
            if (overflow || start < points_end) {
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

// `buffer` holding at least `size` bytes: kept when it does, so that one reused chunk
// after chunk is cleared only as it grows; else replaced, its old bytes (which no one
// reads) neither copied nor held beside the new ones.
void hold_at_least(std::vector<uint8_t>& buffer, size_t size) {
    if (buffer.size() >= size) return;
    if (buffer.capacity() < size) {
        buffer.clear();
        buffer.shrink_to_fit();
    }
    buffer.resize(size);
}

// Reads `count` bytes at `offset` into the front of `buffer` (grown to hold them).
Result<std::span<const uint8_t>> read_into(const ByteSource& file, uint64_t offset, uint64_t count,
                                           std::vector<uint8_t>& buffer) {
    // Refuse before allocating: a corrupt length must not claim gigabytes.
    if (offset > file.size() || count > file.size() - offset) return fail(Error::eof());
    hold_at_least(buffer, count);
    const std::span<uint8_t> bytes(buffer.data(), count);
    auto read = file.read_exact_at(offset, bytes);
    if (!read) return fail(std::move(read).error());
    return std::span<const uint8_t>(bytes);
}

// `records` resized to `size` bytes for a decoder to overwrite. A buffer too small is
// freed before the new one is taken, so that its old bytes (which no one reads) are
// neither copied nor held beside the new ones; one large enough is kept, so a caller
// that reuses its buffer chunk after chunk allocates it only once.
void size_records(std::vector<uint8_t>& records, size_t size) {
    hold_at_least(records, size);
    records.resize(size);
}

}  // namespace

Result<Reader> Reader::open(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return fail(std::move(file).error());
    return open(std::make_unique<InputFile>(std::move(*file)));
}

Result<Reader> Reader::open(std::unique_ptr<const ByteSource> file) {
    assert(file && "a reader needs a source");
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

    Reader reader(std::move(file), std::move(*assembled), decoded->point_data_offset);
    reader.warnings_ = std::move(warnings);
    const Header& h = reader.header_;
    if (h.point_format.is_compressed) {
        auto vlr = std::find_if(h.vlrs.begin(), h.vlrs.end(), is_laszip_vlr);
        if (vlr == h.vlrs.end()) return fail(Error{ErrorKind::Laszip, "laszip vlr not found"});
        auto laszip = laz::LaszipVlr::parse(vlr->data);
        if (!laszip) return fail(std::move(laszip).error());
        auto decoder = laz::ChunkDecoder::create(*laszip, h.point_format);
        if (!decoder) return fail(std::move(decoder).error());
        auto chunks = laz::locate_chunks(*reader.file_, reader.point_data_offset_, h.number_of_points, *laszip);
        if (!chunks) return fail(std::move(chunks).error());
        reader.decoder_.emplace(std::move(*decoder));
        reader.laz_chunks_ = std::move(*chunks);
    }
    return reader;
}

PointFormat Reader::record_format() const {
    PointFormat format = header_.point_format;
    format.is_compressed = false;
    return format;
}

// Chunks beyond the records the file holds could never be read, and a header may
// claim 2^64 - 1 points: the last chunk takes every claimed record past the file's
// end, so callers that keep state per chunk stay bounded by the file.
size_t Reader::chunk_count() const noexcept {
    if (decoder_) return laz_chunks_.size();
    // Rounded up without adding first: a count near 2^64 must not wrap to no chunk.
    const uint64_t n = header_.number_of_points;
    const uint64_t claimed = n / kPlainChunkPoints + (n % kPlainChunkPoints != 0 ? 1 : 0);
    return static_cast<size_t>(std::min(claimed, records_in_file() / kPlainChunkPoints + 1));
}

laz::ChunkEntry Reader::chunk(size_t i) const {
    assert(i < chunk_count() && "a chunk the file has");
    if (decoder_) return laz_chunks_[i];
    const uint64_t record_length = header_.point_format.record_length();
    const uint64_t first = i * kPlainChunkPoints;
    const uint64_t rest = header_.number_of_points - first;
    const uint64_t count = i + 1 == chunk_count() ? rest : std::min(kPlainChunkPoints, rest);
    return {point_data_offset_ + first * record_length, count * record_length, count};
}

// The decoded size of a LASzip chunk is not bounded by its compressed size, so a chunk
// that claims more than kProbeBytes must first decode successively larger prefixes:
// a chunk whose data run out fails before its claimed size is ever allocated.
Result<void> Reader::decode_chunk(const laz::ChunkEntry& chunk, std::vector<uint8_t>& records) const {
    constexpr uint64_t kProbeBytes = uint64_t{64} << 20;
    const uint64_t record_length = header_.point_format.record_length();
    auto compressed = read_bytes(*file_, chunk.offset, chunk.byte_size);
    if (!compressed) return fail(std::move(compressed).error());
    for (uint64_t probe = kProbeBytes / record_length; probe < chunk.point_count; probe *= 2) {
        records.resize(probe * record_length);
        if (auto prefix = decoder_->decode(*compressed, probe, records); !prefix) return prefix;
    }
    size_records(records, chunk.point_count * record_length);
    return decoder_->decode(*compressed, chunk.point_count, records);
}

Result<void> Reader::read_chunk_layers(size_t i, ChunkDecoding& decoding, LayerSet early) const {
    decoding.record_bytes_ = 0;
    decoding.positions_read_ = false;
    if (!reads_positions_apart()) return fail(format_error("the point data is not stored in layers"));
    // The same guard as decode_chunk, on the positions alone.
    constexpr uint64_t kProbeBytes = uint64_t{64} << 20;
    const laz::ChunkEntry entry = chunk(i);
    const uint64_t record_length = header_.point_format.record_length();
    auto compressed = read_into(*file_, entry.offset, entry.byte_size, decoding.compressed_);
    if (!compressed) return fail(std::move(compressed).error());
    if (auto opened = decoder_->open_layered(*compressed, decoding.decoder_); !opened) return opened;
    laz::LayeredChunkDecoder& decoder = *decoding.decoder_;
    std::vector<uint8_t>& records = decoding.records_;
    for (uint64_t probe = kProbeBytes / record_length; probe < entry.point_count; probe *= 2) {
        hold_at_least(records, probe * record_length);
        if (auto prefix = decoder.decode_positions(probe, early, {records.data(), probe * record_length}); !prefix)
            return prefix;
    }
    const uint64_t bytes = entry.point_count * record_length;
    hold_at_least(records, bytes);
    if (auto read = decoder.decode_positions(entry.point_count, early, {records.data(), bytes}); !read) return read;
    decoding.record_bytes_ = bytes;
    decoding.positions_read_ = true;
    return {};
}

Result<ChunkDecoding> Reader::read_chunk_layers(size_t i, std::vector<uint8_t>& records, LayerSet early) const {
    ChunkDecoding decoding;
    // Decoded into the caller's buffer, handed back holding exactly the chunk's records.
    decoding.records_ = std::move(records);
    Result<void> read = read_chunk_layers(i, decoding, early);
    records = std::move(decoding.records_);
    records.resize(decoding.record_bytes_);
    if (!read) return fail(std::move(read).error());
    return decoding;
}

ChunkDecoding::ChunkDecoding() = default;
ChunkDecoding::ChunkDecoding(ChunkDecoding&&) noexcept = default;
ChunkDecoding& ChunkDecoding::operator=(ChunkDecoding&&) noexcept = default;
ChunkDecoding::~ChunkDecoding() = default;

std::vector<uint8_t> ChunkDecoding::take_records() noexcept {
    std::vector<uint8_t> taken = std::move(records_);
    records_ = {};
    taken.resize(record_bytes_);
    record_bytes_ = 0;
    positions_read_ = false;
    return taken;
}

Result<void> ChunkDecoding::read_rest(uint64_t through) {
    assert(positions_read_ && "read_rest() completes a chunk read into this object");
    if (!positions_read_) return {};
    return decoder_->decode_rest(records(), through);
}

Result<void> ChunkDecoding::read_rest(std::vector<uint8_t>& records, uint64_t through) {
    assert(positions_read_ && "read_rest() completes a chunk read_chunk_layers decoded");
    if (!positions_read_) return {};
    return decoder_->decode_rest(records, through);
}

LayerSet ChunkDecoding::decoded_layers() const noexcept { return decoder_ ? decoder_->decoded_layers() : LayerSet{}; }

uint64_t Reader::records_in_file() const {
    if (point_data_offset_ > file_->size()) return 0;
    return (file_->size() - point_data_offset_) / header_.point_format.record_length();
}

Result<void> Reader::read_chunk(size_t i, std::vector<uint8_t>& records) const {
    const laz::ChunkEntry entry = chunk(i);
    if (decoder_) return decode_chunk(entry, records);
    // Refuse before allocating (and before any offset could wrap): the records must be in the file.
    if (i * kPlainChunkPoints + entry.point_count > records_in_file()) return fail(Error::eof());
    records.resize(entry.byte_size);
    return file_->read_exact_at(entry.offset, records);
}

std::optional<std::vector<std::optional<copc::Cube>>> Reader::chunk_cubes(const copc::CubeTest& reaches) const {
    if (!decoder_) return std::nullopt;
    return copc::chunk_cubes(*file_, header_, laz_chunks_, reaches);
}

void Reader::will_read_chunks(std::span<const size_t> chunks) const {
    std::vector<ByteRange> ranges;
    ranges.reserve(chunks.size());
    for (size_t i : chunks) {
        assert(i < chunk_count() && (ranges.empty() || chunk(i).offset >= ranges.back().offset) &&
               "chunks listed once each, ascending");
        const laz::ChunkEntry entry = chunk(i);
        ranges.push_back({entry.offset, entry.byte_size});
    }
    file_->will_read(ranges);
}

Result<PointRecords> Reader::read_all() const {
    PointRecords records{record_format(), header_.transforms, {}};
    if (!decoder_) {
        if (header_.number_of_points > records_in_file()) return fail(Error::eof());
        auto all = read_bytes(*file_, point_data_offset_, header_.number_of_points * records.record_length());
        if (!all) return fail(std::move(all).error());
        records.bytes = std::move(*all);
        return records;
    }
    std::vector<uint8_t> chunk_records;
    for (const laz::ChunkEntry& entry : laz_chunks_) {
        if (auto read = decode_chunk(entry, chunk_records); !read) return fail(std::move(read).error());
        records.bytes.insert(records.bytes.end(), chunk_records.begin(), chunk_records.end());
    }
    return records;
}

}  // namespace las
