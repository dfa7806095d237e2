#pragma once
// Writes one LAS or LAZ file: the header block and VLRs at creation, points in the
// header's format, and at close the final counts and bounds.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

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
    // padding of `header` with its statistics reset. For LAZ output the LASzip VLR of
    // the point format replaces any old one, as the last VLR. Without a handler, an
    // implicit-close failure is printed to stderr.
    static Result<Writer> create(const std::filesystem::path& path, Header header,
                                 CloseFailureHandler on_implicit_close_failure = {});

    Writer(Writer&&) noexcept;
    Writer& operator=(Writer&&) noexcept;
    ~Writer();  // closes an open writer

    // Converts every record into the header's format and transforms and appends it.
    // The first failing record stops the call; the records before it stay written and
    // counted.
    Result<void> write(const PointRecords& records);
    Result<void> write_point(const Point& point);

    // Finishes the point data, writes the point padding and the EVLRs, and rewrites
    // the header block with the final statistics. A writer closes once, even when
    // closing fails.
    Result<void> close();

    // The working header: counts and bounds as accounted so far (by-return counts are
    // filled in at close).
    const Header& header() const;

private:
    struct State;
    explicit Writer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace las
