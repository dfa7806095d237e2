/*
 * Opens a file read-only, records its size once at open time, and reads exact byte ranges by
 * position with pread, so reads never share or move a file offset. The object owns its descriptor:
 * a move hands it over and leaves -1 behind, and the destructor or a move assignment closes it.
 */
#include "las/input_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace las {

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::io(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // errno is saved first because close may overwrite it.
        int saved = errno;
        ::close(fd);
        return fail(Error::io(saved));
    }
    // A directory opens and stats without error, so it is refused here as EISDIR.
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return fail(Error::io(EISDIR));
    }
    return InputFile(fd, static_cast<uint64_t>(info.st_size));
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
    other.fd_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        other.fd_ = -1;
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> InputFile::read_exact_at(uint64_t offset, std::span<uint8_t> out) const {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::io(errno));
        }
        // A zero return means the file ended before the range was filled.
        if (n == 0) return fail(Error::eof());
        done += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace las
