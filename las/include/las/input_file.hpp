#pragma once
// A local file opened read-only and read by position. Positional reads share no cursor,
// so several threads may read one InputFile at once.
#include <cstdint>
#include <filesystem>
#include <span>

#include "las/byte_source.hpp"
#include "las/error.hpp"

namespace las {

class InputFile final : public ByteSource {
public:
    // "<system message> (os error N)" when the operating system refuses.
    static Result<InputFile> open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() override;

    uint64_t size() const noexcept override { return size_; }

    // Fills `out` from `offset`; "failed to fill whole buffer" if the file ends first.
    Result<void> read_exact_at(uint64_t offset, std::span<uint8_t> out) const override;

private:
    InputFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace las
