#pragma once
// Where an extraction's output bytes go: through a FileReplacement, so a regular file
// (or a path with nothing at it yet) is never written in place but replaced once the
// new file is complete. Anything else (a device such as /dev/null, a pipe) is written
// in place, and so is an existing, writable output in a folder that takes no new file.
#include <filesystem>

#include "error.hpp"
#include "file_replacement.hpp"
#include "las/header.hpp"
#include "pointcloud/writer.hpp"

namespace vantrel::core {

class OutputTarget {
public:
    explicit OutputTarget(std::filesystem::path output_path)
        : output_path_(output_path), replacement_(std::move(output_path)) {}

    // Creates the writer for `header`: on a new file beside the final one, or in place.
    // Failures are the writer's OutputError, with the texts creating the output itself
    // would give.
    Result<PointCloudWriter> create_writer(las::Header header);

    // After the writer closed successfully: puts the new file in place.
    Result<void> commit() { return replacement_.commit(); }

    // Removes the new file, if one was made and not committed. The file that was at the
    // output path stays as it was.
    void discard() noexcept { replacement_.discard(); }

private:
    std::filesystem::path output_path_;
    FileReplacement replacement_;
};

}  // namespace vantrel::core
