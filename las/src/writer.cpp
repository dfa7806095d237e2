#include "las/writer.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include <tbb/parallel_for.h>

#include "byte_io.hpp"
#include "header_block.hpp"
#include "las/laz/chunks.hpp"
#include "las/laz/laszip_vlr.hpp"
#include "las/one_caller.hpp"
#include "output_file.hpp"
#include "las/record_xyz.hpp"
#include "record_codec.hpp"
#include "record_convert.hpp"

namespace las {
namespace {

constexpr uint64_t kChunkPoints = 50000;
constexpr size_t kSliceRecords = 50000;  // records converted per step of write()
// The LASzip project's web address, 18 characters, as the VLR description.
constexpr const char* kLaszipDescription = "https://laszip.org";

Error closed_error() { return {ErrorKind::Closed, "the writer is closed"}; }

Error mismatch_error(const PointFormat& format, const Point& point) {
    return {ErrorKind::Point, "the attributes of the point format (" + to_string(format) +
                                  ") do not match the point: " + debug_string(point)};
}

bool same_attributes(const PointFormat& a, const PointFormat& b) {
    return a.has_gps_time == b.has_gps_time && a.has_color == b.has_color && a.has_waveform == b.has_waveform &&
           a.has_nir == b.has_nir && a.extra_bytes == b.extra_bytes;
}

void print_close_failure(const Error& error) {
    // fwrite, not %s: a message may hold NUL bytes from a VLR text.
    std::fputs("vantrel: closing the LAS/LAZ writer failed: ", stderr);
    std::fwrite(error.message.data(), 1, error.message.size(), stderr);
    std::fputc('\n', stderr);
}

// The header as the writer works with it: compression set, statistics reset, no record
// that describes another file's layout, and for LAZ the LASzip VLR of the point format
// as the last and only one. A COPC index (VLRs and EVLRs) names chunks this file does
// not have, and a LASzip VLR in a LAS file makes readers take it for a compressed one;
// every other record is kept, in order.
void prepare(Header& header, bool laz) {
    header.point_format.is_compressed = laz;
    header.number_of_points = 0;
    header.number_of_points_by_return.clear();
    header.bounds = Bounds::empty();
    header.gps_time_bounds = {};
    std::erase_if(header.vlrs, [](const Vlr& vlr) { return is_copc_record(vlr) || is_laszip_vlr(vlr); });
    std::erase_if(header.evlrs, is_copc_record);
    if (laz) {
        header.vlrs.push_back(Vlr{kLaszipUserId, kLaszipRecordId, kLaszipDescription,
                                  laz::LaszipVlr::for_format(header.point_format).serialize()});
    }
}

}  // namespace

struct Writer::State {
    OutputFile file;
    Header header;
    record::Layout layout;
    bool laz = false;
    bool closed = false;
    CloseFailureHandler on_close_failure;
    // See Writer: the record side and the chunk side each take one thread at a time.
    OneCaller record_side;
    OneCaller chunk_side;

    std::array<uint64_t, 16> by_return{};  // return numbers hold at most 4 bits
    // The non-zero GPS times seen, for headers that store their bounds (1.5 on).
    bool tracks_gps_times = false;
    double min_gps_time = std::numeric_limits<double>::infinity();
    double max_gps_time = -std::numeric_limits<double>::infinity();
    std::vector<uint8_t> scratch;

    // LAZ, record side: records waiting for their chunk to fill, and how many chunks
    // have been handed out.
    std::vector<uint8_t> pending;
    size_t chunks_taken = 0;
    // LAZ, chunk side: the chunks appended so far, and where the first one starts.
    std::vector<laz::ChunkEntry> chunks;
    uint64_t chunk_table_field = 0;  // position of the reserved 8-byte offset

    // What mark() remembered. The records of the partial chunk are copied only when a
    // chunk is taken after the mark, since until then they are still in `pending`.
    struct Mark {
        uint64_t points = 0;
        std::array<uint64_t, 16> by_return{};
        Bounds bounds;
        double min_gps_time = 0;
        double max_gps_time = 0;
        uint64_t file_position = 0;  // LAS: where the records end
        size_t pending_bytes = 0;
        size_t chunks_taken = 0;
        std::optional<std::vector<uint8_t>> pending;
    };
    std::optional<Mark> mark;

    State(OutputFile output, bool compressed, Header prepared, CloseFailureHandler on_implicit_close_failure)
        : file(std::move(output)),
          header(std::move(prepared)),
          layout(record::layout_of(header.point_format)),
          laz(compressed),
          on_close_failure(std::move(on_implicit_close_failure)),
          tracks_gps_times(header.version.minor >= 5 && layout.gps_time != 0) {}

    void account(const Vector3& xyz, uint8_t return_number) {
        ++header.number_of_points;
        if (return_number != 0) ++by_return[return_number];
        Bounds& b = header.bounds;
        // Strict comparisons: a NaN coordinate never moves a bound.
        if (xyz.x < b.min.x) b.min.x = xyz.x;
        if (xyz.y < b.min.y) b.min.y = xyz.y;
        if (xyz.z < b.min.z) b.min.z = xyz.z;
        if (xyz.x > b.max.x) b.max.x = xyz.x;
        if (xyz.y > b.max.y) b.max.y = xyz.y;
        if (xyz.z > b.max.z) b.max.z = xyz.z;
    }

    // A zero GPS time means none was recorded and never counts; neither does NaN.
    void account_gps_time(double gps_time) {
        if (gps_time == 0.0) return;
        if (gps_time < min_gps_time) min_gps_time = gps_time;
        if (gps_time > max_gps_time) max_gps_time = gps_time;
    }

    GpsTimeBounds gps_time_bounds() const {
        if (!(min_gps_time <= max_gps_time)) return {};
        return {min_gps_time, max_gps_time};
    }

    Result<void> reserve_chunk_table_field() {
        chunk_table_field = file.position();
        std::array<uint8_t, 8> unknown;
        bytes::store(unknown.data(), int64_t{-1});
        return file.write(unknown);
    }

    // Stores converted records: straight into a LAS file, or into the pending chunk.
    Result<void> emit(std::span<const uint8_t> records) {
        if (!laz) return file.write(records);
        // Room for a whole chunk at once: grown step by step, each step copied the
        // records again into fresh pages. Room never written costs no memory.
        if (pending.capacity() == 0) pending.reserve(kChunkPoints * layout.length);
        pending.insert(pending.end(), records.begin(), records.end());
        return {};
    }

    size_t pending_points() const { return pending.size() / layout.length; }

    std::optional<std::vector<uint8_t>> take_chunk(bool partial) {
        const size_t points = std::min<size_t>(pending_points(), kChunkPoints);
        if (points == 0 || (points < kChunkPoints && !partial)) return std::nullopt;
        if (mark && !mark->pending && mark->chunks_taken == chunks_taken) {
            mark->pending.emplace(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(mark->pending_bytes));
        }
        ++chunks_taken;
        const size_t bytes = points * layout.length;
        // A chunk of every waiting record (the last one of most outputs, the only one of
        // a small output) takes the buffer itself rather than a copy of it.
        if (bytes == pending.size()) return std::exchange(pending, {});
        // Otherwise the buffer goes with the chunk too, and the records after it, fewer
        // than a chunk's, start the next one.
        std::vector<uint8_t> chunk = std::exchange(pending, {});
        pending.reserve(kChunkPoints * layout.length);
        pending.assign(chunk.begin() + static_cast<std::ptrdiff_t>(bytes), chunk.end());
        chunk.resize(bytes);
        return chunk;
    }

    Result<void> append(std::span<const uint8_t> compressed, uint64_t point_count) {
        chunks.push_back({file.position(), compressed.size(), point_count});
        return file.write(compressed);
    }

    // Takes every waiting chunk (`with_partial`: the last, shorter one too), compresses
    // them on the worker pool and appends them in order. Chunk boundaries depend only
    // on the point count, so the bytes never depend on the thread count.
    Result<void> compress_waiting(bool with_partial) {
        std::vector<std::vector<uint8_t>> taken;
        while (std::optional<std::vector<uint8_t>> chunk = take_chunk(with_partial)) taken.push_back(std::move(*chunk));
        std::vector<std::optional<Result<std::vector<uint8_t>>>> encoded(taken.size());
        const PointFormat& format = header.point_format;
        tbb::parallel_for(size_t{0}, taken.size(), [&](size_t i) { encoded[i].emplace(laz::encode_chunk(format, taken[i])); });
        for (size_t i = 0; i < taken.size(); ++i) {
            Result<std::vector<uint8_t>>& chunk = *encoded[i];
            if (!chunk) return fail(std::move(chunk).error());
            if (auto appended = append(*chunk, taken[i].size() / layout.length); !appended) return appended;
        }
        return {};
    }

    Result<void> finish_laz() {
        if (auto rest = compress_waiting(true); !rest) return rest;
        const uint64_t table_position = file.position();
        if (auto table = file.write(laz::serialize_chunk_table(chunks, false)); !table) return table;
        const uint64_t end = file.position();
        std::array<uint8_t, 8> field;
        bytes::store(field.data(), static_cast<int64_t>(table_position));
        if (auto moved = file.seek(chunk_table_field); !moved) return moved;
        if (auto filled = file.write(field); !filled) return filled;
        return file.seek(end);
    }

    // The header block and VLRs, and for LAZ the reserved offset of the chunk table,
    // so that the record side never touches a LAZ file.
    Result<void> write_header_and_vlrs() {
        auto block = block::encode(header, 0);
        if (!block) return fail(std::move(block).error());
        std::vector<uint8_t> out = std::move(*block);
        for (const Vlr& vlr : header.vlrs) {
            if (auto appended = block::append_record(out, vlr, false); !appended) return appended;
        }
        out.insert(out.end(), header.vlr_padding.begin(), header.vlr_padding.end());
        if (auto written = file.write(out); !written) return written;
        if (!laz) return {};
        return reserve_chunk_table_field();
    }

    Result<void> close() {
        if (closed) return fail(closed_error());
        closed = true;
        if (laz) {
            if (auto finished = finish_laz(); !finished) return finished;
        }
        if (auto padding = file.write(header.point_padding); !padding) return padding;
        const uint64_t evlr_start = header.evlrs.empty() ? 0 : file.position();
        std::vector<uint8_t> evlrs;
        for (const Vlr& evlr : header.evlrs) {
            if (auto appended = block::append_record(evlrs, evlr, true); !appended) return appended;
        }
        if (auto written = file.write(evlrs); !written) return written;

        header.number_of_points_by_return.clear();
        for (size_t r = 1; r < by_return.size(); ++r) {
            if (by_return[r] != 0) header.number_of_points_by_return[static_cast<uint8_t>(r)] = by_return[r];
        }
        if (tracks_gps_times) header.gps_time_bounds = gps_time_bounds();
        auto block = block::encode(header, evlr_start);
        if (!block) return fail(std::move(block).error());
        if (auto flushed = file.flush(); !flushed) return flushed;
        if (auto moved = file.seek(0); !moved) return moved;
        if (auto written = file.write(*block); !written) return written;
        if (auto flushed = file.flush(); !flushed) return flushed;
        return file.seek(0);
    }
};

Writer::Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Writer::Writer(Writer&&) noexcept = default;

Writer& Writer::operator=(Writer&& other) noexcept {
    if (this != &other) {
        Writer discarded(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

Writer::~Writer() {
    if (!state_ || state_->closed) return;
    if (auto closed = state_->close(); !closed) {
        if (state_->on_close_failure) {
            state_->on_close_failure(closed.error());
        } else {
            print_close_failure(closed.error());
        }
    }
}

const Header& Writer::header() const { return state_->header; }

Result<Writer> Writer::start(std::unique_ptr<State> state) {
    if (auto written = state->write_header_and_vlrs(); !written) {
        state->closed = true;
        return fail(std::move(written).error());
    }
    return Writer(std::move(state));
}

Result<Writer> Writer::open_with(const std::filesystem::path& path, bool laz, Header header, bool exclusive,
                                 CloseFailureHandler on_implicit_close_failure) {
    prepare(header, laz);
    auto file = exclusive ? OutputFile::create_new(path) : OutputFile::create(path);
    if (!file) return fail(std::move(file).error());
    return start(std::make_unique<State>(std::move(*file), laz, std::move(header), std::move(on_implicit_close_failure)));
}

Result<Writer> Writer::create(const std::filesystem::path& path, Header header,
                              CloseFailureHandler on_implicit_close_failure) {
    return open_with(path, is_laz_path(path), std::move(header), false, std::move(on_implicit_close_failure));
}

Result<Writer> Writer::create_new(const std::filesystem::path& path, bool laz, Header header,
                                  CloseFailureHandler on_implicit_close_failure) {
    return open_with(path, laz, std::move(header), true, std::move(on_implicit_close_failure));
}

bool Writer::is_laz() const { return state_ && state_->laz; }

std::optional<std::vector<uint8_t>> Writer::take_full_chunk() {
    State& s = *state_;
    const auto inside = s.record_side.enter();
    if (s.closed || !s.laz) return std::nullopt;
    return s.take_chunk(false);
}

std::optional<std::vector<uint8_t>> Writer::take_last_chunk() {
    State& s = *state_;
    const auto inside = s.record_side.enter();
    if (s.closed || !s.laz) return std::nullopt;
    return s.take_chunk(true);
}

Result<void> Writer::append_compressed_chunk(std::span<const uint8_t> compressed, uint64_t point_count) {
    State& s = *state_;
    const auto inside = s.chunk_side.enter();
    if (s.closed) return fail(closed_error());
    assert(s.laz && "only a LAZ writer hands out chunks");
    return s.append(compressed, point_count);
}

Result<void> Writer::compress_waiting_chunks() {
    State& s = *state_;
    const auto records = s.record_side.enter();
    const auto chunks = s.chunk_side.enter();
    if (s.closed) return fail(closed_error());
    if (!s.laz) return {};
    return s.compress_waiting(false);
}

bool Writer::can_undo() const { return state_ && !state_->closed && state_->file.is_regular(); }

void Writer::mark() {
    State& s = *state_;
    const auto inside = s.record_side.enter();
    assert(can_undo() && "undo needs an open writer on a regular file");
    State::Mark& mark = s.mark.emplace();
    mark.points = s.header.number_of_points;
    mark.by_return = s.by_return;
    mark.bounds = s.header.bounds;
    mark.min_gps_time = s.min_gps_time;
    mark.max_gps_time = s.max_gps_time;
    mark.file_position = s.laz ? 0 : s.file.position();
    mark.pending_bytes = s.pending.size();
    mark.chunks_taken = s.chunks_taken;
}

Result<size_t> Writer::undo_to_mark() {
    State& s = *state_;
    const auto inside = s.record_side.enter();
    assert(s.mark && "undo_to_mark() follows mark()");
    if (s.closed) return fail(closed_error());
    State::Mark& mark = *s.mark;
    s.header.number_of_points = mark.points;
    s.by_return = mark.by_return;
    s.header.bounds = mark.bounds;
    s.min_gps_time = mark.min_gps_time;
    s.max_gps_time = mark.max_gps_time;
    if (mark.pending) {
        s.pending = std::move(*mark.pending);
    } else {
        s.pending.resize(mark.pending_bytes);
    }
    s.chunks_taken = mark.chunks_taken;
    const size_t chunks = mark.chunks_taken;
    const uint64_t file_position = mark.file_position;
    s.mark.reset();
    if (!s.laz) {
        if (auto cut = s.file.truncate(file_position); !cut) return fail(std::move(cut).error());
    }
    return chunks;
}

Result<void> Writer::cut_chunks(size_t chunk_count) {
    State& s = *state_;
    const auto inside = s.chunk_side.enter();
    if (s.closed) return fail(closed_error());
    if (!s.laz) return {};
    assert(chunk_count <= s.chunks.size() && "only chunks appended can be cut");
    s.chunks.resize(chunk_count);
    const uint64_t end = s.chunks.empty() ? s.chunk_table_field + 8 : s.chunks.back().offset + s.chunks.back().byte_size;
    return s.file.truncate(end);
}

Result<void> Writer::write(const PointRecords& records) {
    State& s = *state_;
    const auto inside = s.record_side.enter();
    if (s.closed) return fail(closed_error());
    if (records.empty()) return {};
    if (!same_attributes(records.format, s.header.point_format)) {
        return fail(mismatch_error(s.header.point_format, Point::decode(records.record(0), records.format,
                                                                          records.transforms)));
    }
    const record::Converter converter(records.format, records.transforms, s.header.point_format,
                                      s.header.transforms, s.header.version);
    const size_t from_length = records.record_length();
    const size_t to_length = s.layout.length;
    const size_t total = records.size();
    for (size_t first = 0; first < total; first += kSliceRecords) {
        const size_t count = std::min(kSliceRecords, total - first);
        const auto from = std::span<const uint8_t>(records.bytes).subspan(first * from_length, count * from_length);
        std::span<const uint8_t> converted = from;
        record::Converter::Outcome outcome{count, std::nullopt};
        if (!converter.is_copy()) {
            s.scratch.resize(count * to_length);
            outcome = converter.convert(from, s.scratch.data());
            converted = std::span<const uint8_t>(s.scratch).first(outcome.converted * to_length);
        }
        if (auto emitted = s.emit(converted); !emitted) return emitted;
        for (size_t i = 0; i < outcome.converted; ++i) {
            s.account(scaled_xyz(from.data() + i * from_length, records.transforms),
                      record::return_number(converted.data() + i * to_length, s.layout.extended));
        }
        if (s.tracks_gps_times) {
            for (size_t i = 0; i < outcome.converted; ++i) {
                s.account_gps_time(bytes::load<double>(converted.data() + i * to_length + s.layout.gps_time));
            }
        }
        if (outcome.failure) return fail(std::move(*outcome.failure));
    }
    return {};
}

Result<void> Writer::write_point(const Point& point) {
    State& s = *state_;
    const auto inside = s.record_side.enter();
    if (s.closed) return fail(closed_error());
    if (!point.matches(s.header.point_format)) return fail(mismatch_error(s.header.point_format, point));
    record::Fields fields;
    fields.x = point.x;
    fields.y = point.y;
    fields.z = point.z;
    fields.intensity = point.intensity;
    fields.return_number = point.return_number;
    fields.number_of_returns = point.number_of_returns;
    fields.scan_direction = point.scan_direction;
    fields.edge_of_flight_line = point.is_edge_of_flight_line;
    fields.classification = point.classification;
    fields.synthetic = point.is_synthetic;
    fields.key_point = point.is_key_point;
    fields.withheld = point.is_withheld;
    fields.overlap = point.is_overlap;
    fields.scanner_channel = point.scanner_channel;
    fields.angle_form = record::AngleForm::Degrees;
    fields.angle_degrees = point.scan_angle;
    fields.user_data = point.user_data;
    fields.point_source_id = point.point_source_id;
    fields.gps_time = point.gps_time.value_or(0.0);
    fields.color = point.color.value_or(Color{});
    fields.nir = point.nir.value_or(0);
    fields.waveform = point.waveform.value_or(WavePacket{});

    s.scratch.assign(s.layout.length, 0);
    auto stored = record::encode(fields, s.layout, s.header.transforms, s.header.version, s.scratch.data());
    if (!stored) return stored;
    std::copy(point.extra_bytes.begin(), point.extra_bytes.end(), s.scratch.begin() + s.layout.extra_bytes);
    if (auto emitted = s.emit(s.scratch); !emitted) return emitted;
    s.account({point.x, point.y, point.z}, point.return_number);
    if (s.tracks_gps_times) s.account_gps_time(fields.gps_time);
    return {};
}

Result<void> Writer::close() {
    if (!state_) return fail(closed_error());
    const auto records = state_->record_side.enter();
    const auto chunks = state_->chunk_side.enter();
    return state_->close();
}

}  // namespace las
