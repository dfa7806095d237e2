#include "file_replacement.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

namespace vantrel::core {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxSymlinkHops = 40;  // as the kernel's own limit on path resolution
constexpr int kNameAttempts = 16;

// The path a write through `path` lands on: symbolic links followed one hop at a time,
// so that a link whose target does not exist yet still names where the file goes.
fs::path final_target(fs::path path) {
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        std::error_code error;
        fs::path target = fs::read_symlink(path, error);
        if (error) return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

// Eight bytes from the kernel in one system call: 0.24 us on this machine, where a
// std::random_device took 55 us to make, a percent of the time of a run writing a
// thousand small files. Should the call fail, the clock and the process still tell
// runs apart; the exclusive create settles any clash.
uint64_t seed() {
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return value ^ static_cast<uint64_t>(::getpid());
}

}  // namespace

FileReplacement::FileReplacement(std::filesystem::path output_path)
    : target_(final_target(std::move(output_path))), random_(seed()) {
    struct stat status {};
    if (::stat(target_.c_str(), &status) != 0) {
        existing_ = errno == ENOENT ? Existing::Nothing : Existing::Other;
        return;
    }
    mode_ = status.st_mode & 07777;
    existing_ = S_ISREG(status.st_mode) ? Existing::RegularFile : Existing::Other;
}

// A hidden name beside the target, unlikely to be taken; the exclusive create settles
// the rest.
std::filesystem::path FileReplacement::next_name() {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random_()));
    std::string name(".");
    name += target_.filename().native();
    name += '.';
    name += suffix;
    name += ".vantrel-tmp";
    return target_.parent_path() / name;
}

// Whether a failed create met a file already at the name, rather than a folder that
// takes no file at all, with attempts left.
bool FileReplacement::name_was_taken(const std::filesystem::path& temporary, int attempt) const {
    struct stat status {};
    return ::lstat(temporary.c_str(), &status) == 0 && attempt + 1 < kNameAttempts;
}

void FileReplacement::adopt(const std::filesystem::path& temporary) {
    temporary_ = temporary;
    // The new file takes the place of the old one, permissions included.
    if (existing_ == Existing::RegularFile) ::chmod(temporary.c_str(), static_cast<mode_t>(mode_));
}

bool FileReplacement::may_write_in_place() const {
    return existing_ == Existing::RegularFile && ::access(target_.c_str(), W_OK) == 0;
}

Result<void> FileReplacement::commit() {
    if (!temporary_) return {};
    if (::rename(temporary_->c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        return fail(Error::io(std::error_code(error, std::generic_category())));
    }
    temporary_.reset();
    return {};
}

void FileReplacement::discard() noexcept {
    if (!temporary_) return;
    ::unlink(temporary_->c_str());
    temporary_.reset();
}

}  // namespace vantrel::core
