/*
 * Creates the output writer on a new file beside the output path through FileReplacement. It
 * writes in place when the replacement says so, or when the new file fails and in-place writing is
 * allowed.
 */
#include "pipeline/output_target.hpp"

namespace vantrel::core {

Result<PointCloudWriter> OutputTarget::create_writer(las::Header header) {
    if (replacement_.writes_in_place()) return PointCloudWriter::create(output_path_, std::move(header));
    Result<PointCloudWriter> writer = replacement_.create_beside([&](const std::filesystem::path& temporary) {
        return PointCloudWriter::create_new(temporary, output_path_, header);
    });
    if (writer || !replacement_.may_write_in_place()) return writer;
    return PointCloudWriter::create(output_path_, std::move(header));
}

}  // namespace vantrel::core
