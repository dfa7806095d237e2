#include "pipeline/extract_each.hpp"

#include <system_error>
#include <utility>
#include <variant>

#include "index/reader.hpp"
#include "pipeline/executor.hpp"
#include "pipeline/job_selection.hpp"
#include "pipeline/thread_cap.hpp"

namespace vantrel::core {

Result<std::vector<Result<ExtractionStats>>> extract_each(const std::filesystem::path& index_path,
                                                          std::span<const ExtractionJob> jobs, bool verbose,
                                                          const ExtractionControl& control) {
    if (Result<void> capped = apply_thread_cap(); !capped) return fail(std::move(capped).error());
    Result<TileIndexReader> index = TileIndexReader::open(index_path);
    if (!index) return fail(std::move(index).error());
    const JobSelection selection = select_job_tiles(*index, jobs);
    if (Result<void> checked = check_job_outputs(jobs, index_path, selection.tiles); !checked) {
        return fail(std::move(checked).error());
    }
    // First shape: one extraction per job, in job order.
    std::vector<Result<ExtractionStats>> results;
    results.reserve(jobs.size());
    for (const ExtractionJob& job : jobs) {
        const ExtractionPipeline pipeline(index_path, job.output_path, verbose, job.filter);
        results.push_back(std::visit([&](const auto& geometry) { return pipeline.execute(geometry, control); },
                                     job.geometry));
        if (control.cancelled()) return fail(TileIndexError::io(std::make_error_code(std::errc::operation_canceled)));
    }
    return results;
}

}  // namespace vantrel::core
