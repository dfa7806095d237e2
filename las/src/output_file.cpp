#include "output_file.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace las {
namespace {
constexpr size_t kBufferSize = 1 << 16;
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(Error::io(errno));
    return OutputFile(fd);
}

Result<OutputFile> OutputFile::create_new(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(Error::io(errno));
    return OutputFile(fd);
}

OutputFile::OutputFile(int fd) : fd_(fd) {
    if (fd_ < 0) return;
    buffer_.reserve(kBufferSize);
    struct stat status {};
    regular_ = ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), position_(other.position_), regular_(other.regular_) {
    other.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        buffer_ = std::move(other.buffer_);
        position_ = other.position_;
        regular_ = other.regular_;
        other.fd_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() {
    // Whoever needs the buffered bytes flushes and sees the failure; here only the handle goes.
    if (fd_ >= 0) ::close(fd_);
}

Result<void> OutputFile::write_through(std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::io(errno));
        }
        if (n == 0) return fail(Error::write_zero());
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<void> OutputFile::write(std::span<const uint8_t> data) {
    if (buffer_.size() + data.size() > kBufferSize) {
        if (auto flushed = flush(); !flushed) return flushed;
        if (data.size() >= kBufferSize) {
            if (auto written = write_through(data); !written) return written;
            position_ += data.size();
            return {};
        }
    }
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    position_ += data.size();
    return {};
}

Result<void> OutputFile::flush() {
    if (buffer_.empty()) return {};
    auto written = write_through(buffer_);
    buffer_.clear();
    return written;
}

Result<void> OutputFile::seek(uint64_t position) {
    if (auto flushed = flush(); !flushed) return flushed;
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return fail(Error::io(errno));
    position_ = position;
    return {};
}

Result<void> OutputFile::truncate(uint64_t position) {
    assert(regular_ && "only a regular file can be cut back");
    assert(position <= position_ && "a file is only cut back, never extended");
    const uint64_t buffered_from = position_ - buffer_.size();
    if (position >= buffered_from) {
        // The cut falls in bytes not written yet: they are simply forgotten.
        buffer_.resize(static_cast<size_t>(position - buffered_from));
        position_ = position;
        return {};
    }
    buffer_.clear();
    if (::ftruncate(fd_, static_cast<off_t>(position)) != 0) return fail(Error::io(errno));
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return fail(Error::io(errno));
    position_ = position;
    return {};
}

}  // namespace las
