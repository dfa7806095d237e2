#pragma once
// Writes one LAS or LAZ file: the header block and VLRs at creation, points in the
// header's format, and at close the final counts and bounds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "las/error.hpp"
#include "las/header.hpp"
#include "las/point.hpp"
#include "las/point_records.hpp"

namespace las {

// LAZ when the file name's extension (the text after its last ".", where that dot is
// not the name's first character) is "laz" in any letter case; LAS otherwise.
bool is_laz_path(const std::filesystem::path& path);

class Writer {
public:
    // Receives the failure of a close that runs because the writer was discarded open.
    using CloseFailureHandler = std::function<void(const Error&)>;

    // Creates or truncates `path` and writes the header block, the VLRs and the VLR
    // padding of `header` with its statistics reset. Records of a COPC index ("copc"
    // VLRs and EVLRs) and any old LASzip VLR are left out; the others keep their order.
    // For LAZ output the LASzip VLR of the point format is added as the last VLR. VLRs
    // read from a file keep their stored header bytes. Without a handler, an
    // implicit-close failure is printed to stderr.
    static Result<Writer> create(const std::filesystem::path& path, Header header,
                                 CloseFailureHandler on_implicit_close_failure = {});

    // As create(), but `path` must not exist yet: it is created, never truncated, so a
    // name chosen for a new file cannot take over one that appeared meanwhile. The
    // file is LAZ when `laz`, whatever its name, since such a name is often made up.
    static Result<Writer> create_new(const std::filesystem::path& path, bool laz, Header header,
                                     CloseFailureHandler on_implicit_close_failure = {});

    Writer(Writer&&) noexcept;
    Writer& operator=(Writer&&) noexcept;
    ~Writer();  // closes an open file writer

    // Converts every record into the header's format and transforms and appends it.
    // The first failing record stops the call; the records before it stay written and
    // counted.
    Result<void> write(const PointRecords& records);
    Result<void> write_point(const Point& point);

    // Finishes the point data, writes the point padding and the EVLRs, and rewrites
    // the header block with the final statistics. A writer closes once, even when
    // closing fails.
    Result<void> close();

    // LAZ output is compressed chunk by chunk by whoever writes, in one way: write() only
    // converts and accounts records, and each full chunk (50 000 records) waits until
    // take_full_chunk() hands it out; the caller compresses it (laz::encode_chunk, on any
    // thread) and gives it back with append_compressed_chunk(), in the order taken.
    // compress_waiting_chunks() does all three on the worker pool for a caller without a
    // pipeline of its own, and close() does it for whatever still waits, the last,
    // shorter chunk included. A LAS writer never hands out a chunk.
    //
    // Two sides with disjoint state: the record side (write, write_point,
    // take_full_chunk, mark, undo_to_mark) and the chunk side (append_compressed_chunk,
    // cut_chunks). One thread may run one side while another runs the other; neither
    // side may run on two threads at once. Everything else needs both sides idle.
    std::optional<std::vector<uint8_t>> take_full_chunk();
    // After the last record: hands out the shorter last chunk too (record side), so that
    // a caller compresses it in its own pipeline rather than close() on its thread. No
    // record may be written after it.
    std::optional<std::vector<uint8_t>> take_last_chunk();
    Result<void> append_compressed_chunk(std::span<const uint8_t> compressed, uint64_t point_count);
    // Takes, compresses (in parallel) and appends every full chunk waiting.
    Result<void> compress_waiting_chunks();

    // Undoing a run of records, on a regular file only (can_undo()): mark() remembers
    // where the output stands (counts, bounds, the records of the partial chunk, the
    // chunks handed out); undo_to_mark() puts the record side back there, cutting a LAS
    // file back too, and returns how many chunks had been handed out at the mark. The
    // chunk side, once every chunk handed out before the undo was appended, drops the
    // later ones with cut_chunks(that count). The bytes then are those of a writer that
    // never saw the undone records. A LAS writer has no chunks: cut_chunks() does nothing.
    bool can_undo() const;
    void mark();
    Result<size_t> undo_to_mark();
    Result<void> cut_chunks(size_t chunk_count);

    bool is_laz() const;

    // The working header: counts and bounds as accounted so far (by-return counts and,
    // from 1.5 on, the bounds of the non-zero GPS times are filled in at close).
    const Header& header() const;

private:
    struct State;
    explicit Writer(std::unique_ptr<State> state);
    // Writes the header block and VLRs of a new state and hands it to a writer.
    static Result<Writer> start(std::unique_ptr<State> state);
    static Result<Writer> open_with(const std::filesystem::path& path, bool laz, Header header, bool exclusive,
                                    CloseFailureHandler on_implicit_close_failure);
    std::unique_ptr<State> state_;
};

}  // namespace las
