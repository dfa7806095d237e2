/*
 * Builds the merged tile list of a many-jobs run and each job's places in it, and checks the jobs'
 * outputs. select_job_tiles selects each job's rows with one shared selector, merges them by row
 * in a map, then maps each job's rows to places in the merged list. check_job_outputs finds
 * clashes by resolved path and by device and inode, then checks existing outputs against the
 * inputs.
 */
#include "pipeline/job_selection.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "debug_format.hpp"
#include "pipeline/input_guard.hpp"

namespace vantrel::core {

JobSelection select_job_tiles(const TileIndexReader& index, std::span<const ExtractionJob> jobs) {
    std::vector<Result<std::vector<SelectedRow>>> selected;
    // With every job's slot reserved, push_back never reallocates, so the tile pointers kept in
    // `rows` stay valid until they are copied out below.
    selected.reserve(jobs.size());
    std::map<int64_t, const TileInfo*> rows;  // ordered by place: the tile-list order
    // One selector for every job; should it fail, each job fails as its own selection would.
    Result<TileSelector> selector = index.selector(std::nullopt);
    for (const ExtractionJob& job : jobs) {
        if (!selector) {
            selected.push_back(fail(selector.error()));
            continue;
        }
        // Each job's geometry variant goes to the select_rows overload for its kind.
        selected.push_back(std::visit([&](const auto& geometry) { return selector->select_rows(geometry); }, job.geometry));
        if (!selected.back()) continue;
        // try_emplace keeps the first tile seen for a row, so a row that several jobs select
        // appears once.
        for (const SelectedRow& row : *selected.back()) rows.try_emplace(row.row, &row.tile);
    }

    JobSelection selection;
    selection.tiles.reserve(rows.size());
    std::map<int64_t, std::size_t> place;
    for (const auto& [row, tile] : rows) {
        // Places count up in row order; e.g. rows 12, 40 and 41 become places 0, 1 and 2.
        place.emplace(row, selection.tiles.size());
        selection.tiles.push_back(*tile);
    }
    selection.job_tiles.reserve(jobs.size());
    for (Result<std::vector<SelectedRow>>& job : selected) {
        if (!job) {
            // A failed selection keeps its slot, so job_tiles stays aligned with jobs.
            selection.job_tiles.push_back(fail(std::move(job).error()));
            continue;
        }
        std::vector<std::size_t> places;
        places.reserve(job->size());
        // at() finds every row, since each row of a successful selection was put in `rows` above.
        for (const SelectedRow& row : *job) places.push_back(place.at(row.row));
        selection.job_tiles.push_back(std::move(places));
    }
    return selection;
}

namespace {

std::string shown(const std::filesystem::path& path) { return debug_quote(path.native()); }

// The path made absolute with its existing links and `..` resolved; the path as it is
// when that fails.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // When absolute fails, the path is compared as given; weakly_canonical resolves the links of
    // the existing prefix and normalises the rest.
    if (error) return path;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute : canonical;
}

std::optional<std::pair<dev_t, ino_t>> identify(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
}

Error same_output(const ExtractionJob& first, std::size_t first_index, std::size_t second_index) {
    return Error::output_error("jobs " + std::to_string(first_index) + " and " +
                                        std::to_string(second_index) + " name the same output: " +
                                        shown(first.output_path));
}

}  // namespace

Result<void> check_job_outputs(std::span<const ExtractionJob> jobs, const std::filesystem::path& index_path,
                               const std::vector<TileInfo>& tiles) {
    std::map<std::filesystem::path, std::size_t> by_path;
    std::map<std::pair<dev_t, ino_t>, std::size_t> by_file;
    for (std::size_t job = 0; job < jobs.size(); ++job) {
        // The resolved path catches clashes even between outputs not created yet; e.g. "out.laz"
        // and "./out.laz" resolve alike.
        const auto [path, new_path] = by_path.try_emplace(resolved(jobs[job].output_path), job);
        if (!new_path) return fail(same_output(jobs[path->second], path->second, job));
        const std::optional<std::pair<dev_t, ino_t>> file = identify(jobs[job].output_path);
        // An output with nothing at it yet has no identity to compare.
        if (!file) continue;
        // Identity catches existing files that resolve to different paths, such as hard links.
        const auto [known, new_file] = by_file.try_emplace(*file, job);
        if (!new_file) return fail(same_output(jobs[known->second], known->second, job));
    }
    if (by_file.empty()) return {};  // no output exists yet, so none is an input
    // Built only once some output exists, since a path with nothing at it names no input.
    const InputFiles inputs(index_path, tiles);
    for (const ExtractionJob& job : jobs) {
        if (inputs.holds(job.output_path)) return fail(output_is_input(job.output_path));
    }
    return {};
}

}  // namespace vantrel::core
