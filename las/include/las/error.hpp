#pragma once
// The one failure value of the las library: a kind for callers that branch on it,
// and the exact text users see.
#include <string>

#include "las/expected.hpp"

namespace las {

enum class ErrorKind {
    Io,          // the operating system refused: message ends in " (os error N)"
    UnexpectedEof,  // "failed to fill whole buffer"
    WriteZero,   // "failed to write whole buffer"
    Format,      // a rule of the LAS format is broken (signature, format number, offsets...)
    Header,      // a header assembly rule failed
    Laszip,      // "laszip error: ..." and "laszip vlr not found"
    Point,       // a point cannot be stored in the output format
    Closed,      // "the writer is closed"
    Remote,      // a remote source failed: the message names the location (never its query) and why
};

struct Error {
    ErrorKind kind;
    std::string message;
    int os_error = 0;  // errno for ErrorKind::Io, otherwise 0

    const std::string& what() const noexcept { return message; }

    static Error io(int errno_value);  // "<strerror text> (os error N)"
    static Error eof() { return {ErrorKind::UnexpectedEof, "failed to fill whole buffer"}; }
    static Error write_zero() { return {ErrorKind::WriteZero, "failed to write whole buffer"}; }
};

template <typename T>
using Result = Expected<T, Error>;

}  // namespace las
