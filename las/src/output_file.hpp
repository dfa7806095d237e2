#pragma once
// A file created for writing, buffered, with a position the writer can return to.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "las/error.hpp"

namespace las {

class OutputFile {
public:
    // Created if missing, truncated if present, mode 0666 before the umask.
    static Result<OutputFile> create(const std::filesystem::path& path);
    // Created only if missing (mode 0666 before the umask); an existing path fails.
    static Result<OutputFile> create_new(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    Result<void> write(std::span<const uint8_t> data);
    Result<void> flush();
    Result<void> seek(uint64_t position);  // flushes first
    uint64_t position() const noexcept { return position_; }

    // Only for a regular file (see is_regular): drops every byte from `position` on,
    // written or still buffered, and continues writing there. `position` is at most
    // position().
    Result<void> truncate(uint64_t position);
    // Whether the file is a regular one, which truncate() can cut back; a pipe or a
    // device cannot be.
    bool is_regular() const noexcept { return regular_; }

private:
    explicit OutputFile(int fd);
    Result<void> write_through(std::span<const uint8_t> data);

    int fd_ = -1;
    std::vector<uint8_t> buffer_;  // bytes not yet written
    uint64_t position_ = 0;
    bool regular_ = false;
};

}  // namespace las
