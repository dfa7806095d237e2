#pragma once
// FileReplacement: a file that takes the place of whatever is at an output path only
// once it is complete, so a failed run leaves that path untouched. The new file is
// made under a hidden name beside the file the path names (`.NAME.XXXXXXXXXXXXXXXX.
// vantrel-tmp`) and renamed over it at commit(): a symbolic link keeps pointing where
// it did, and the replaced file's permission bits carry over. The extraction's output
// and `vantrel index` both replace their files through it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <type_traits>

#include "error.hpp"

namespace vantrel::core {

class FileReplacement {
public:
    explicit FileReplacement(std::filesystem::path output_path);
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement() { discard(); }

    // Whether the path names something that is neither a regular file nor nothing (a
    // device such as /dev/null, a pipe): such an output is written in place.
    bool writes_in_place() const noexcept { return existing_ == Existing::Other; }

    // Makes the new file: `create(path)` must create `path` exclusively (failing when
    // something is there) and return a value that tests true on success. It is called
    // with fresh names until it succeeds, or fails for another reason than a taken
    // name; its last result is returned. A new file made earlier is discarded first.
    template <typename Create>
    std::invoke_result_t<Create&, const std::filesystem::path&> create_beside(Create&& create) {
        discard();
        for (int attempt = 0;; ++attempt) {
            const std::filesystem::path temporary = next_name();
            auto made = create(temporary);
            if (made) {
                adopt(temporary);
                return made;
            }
            if (!name_was_taken(temporary, attempt)) return made;
        }
    }

    // After create_beside() failed: whether the output may still be written in place,
    // being an existing, writable regular file in a folder that takes no new file.
    bool may_write_in_place() const;

    // After the new file was written and closed: renames it over the replaced file.
    // Without a new file (written in place), nothing to do.
    Result<void> commit();

    // Removes the new file, if one was made and not committed.
    void discard() noexcept;

private:
    enum class Existing { Nothing, RegularFile, Other };

    std::filesystem::path next_name();
    bool name_was_taken(const std::filesystem::path& temporary, int attempt) const;
    void adopt(const std::filesystem::path& temporary);

    std::filesystem::path target_;  // the file the output path names, links followed
    Existing existing_ = Existing::Nothing;
    unsigned mode_ = 0;             // the replaced file's permission bits
    uint64_t name_state_;  // the hidden names' sequence, from a random start
    std::optional<std::filesystem::path> temporary_;  // the new file, until renamed
};

}  // namespace vantrel::core
