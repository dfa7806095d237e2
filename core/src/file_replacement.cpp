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

// A random start for the hidden names: one system call (std::random_device and a
// seeded std::mt19937_64 cost about 65 us per extraction). Should the kernel refuse,
// the clock and the process make a start two extractions hardly share; the exclusive
// create settles any collision anyway.
uint64_t random_start() {
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(::getpid()) << 32);
}

// The next of a sequence whose every value is distinct and looks random (SplitMix64).
uint64_t next_in_sequence(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

FileReplacement::FileReplacement(std::filesystem::path output_path)
    : target_(final_target(std::move(output_path))), name_state_(random_start()) {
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
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(next_in_sequence(name_state_)));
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
