#pragma once
// Writes one LAS or LAZ file: the header block and VLRs at creation, points in the
// header's format, and at close the final counts and bounds.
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

    // LAZ writers whose caller compresses: from this call on, write() only converts and
    // accounts records and keeps them until taken as chunks; the caller takes each full
    // chunk with take_full_chunk(), compresses it (laz::encode_chunk, on any thread) and
    // hands it back with append_compressed_chunk() in the order taken. close() still
    // compresses the last, shorter chunk. write()/take_full_chunk() and
    // append_compressed_chunk() touch disjoint state, so one thread may run the former
    // while another runs the latter; neither pair may run on two threads at once.
    Result<void> hand_chunks_to_caller();
    // The next full chunk of converted records (50 000 of them), if one is waiting.
    std::optional<std::vector<uint8_t>> take_full_chunk();
    Result<void> append_compressed_chunk(std::span<const uint8_t> compressed, uint64_t point_count);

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
