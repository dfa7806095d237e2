#pragma once
// A file created for writing, buffered, with a position the writer can return to;
// or the same behaviour over a buffer in memory, for a file whose bytes are wanted
// before it is decided where (and whether) they go to disk.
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
    // A file that lives in memory: writes, seeks and positions behave as on disk.
    static OutputFile in_memory();

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    Result<void> write(std::span<const uint8_t> data);
    Result<void> flush();
    Result<void> seek(uint64_t position);  // flushes first
    uint64_t position() const noexcept { return position_; }

    bool is_in_memory() const noexcept { return fd_ < 0; }
    // The whole content of an in-memory file; the file is left empty.
    std::vector<uint8_t> take_contents() noexcept;

private:
    explicit OutputFile(int fd);
    Result<void> write_through(std::span<const uint8_t> data);
    void write_in_memory(std::span<const uint8_t> data);

    int fd_ = -1;
    std::vector<uint8_t> buffer_;  // on disk: bytes not yet written; in memory: the file
    uint64_t position_ = 0;
};

}  // namespace las
