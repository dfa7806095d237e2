/*
 * Assigns jobs to passes greedily in order of first tile. Per pass, a min-heap holds the last
 * tiles of its jobs, so the number of spans still open at a job's first tile is the heap's size
 * once the spans that already ended are popped.
 */
#include "pipeline/job_passes.hpp"

#include <algorithm>
#include <cassert>
#include <functional>
#include <queue>

namespace vantrel::core {

std::vector<std::vector<std::size_t>> plan_passes(std::span<const JobSpan> spans, std::size_t max_overlap) {
    assert(max_overlap > 0 && "a pass holds at least one job");
    std::vector<JobSpan> by_start(spans.begin(), spans.end());
    std::stable_sort(by_start.begin(), by_start.end(),
                     [](const JobSpan& a, const JobSpan& b) { return a.first < b.first; });

    std::vector<std::vector<std::size_t>> passes;
    // Per pass, the last tiles of its jobs whose spans may still overlap a later job's.
    std::vector<std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>>> open_until;
    for (const JobSpan& span : by_start) {
        std::size_t pass = 0;
        for (; pass < passes.size(); ++pass) {
            auto& ends = open_until[pass];
            while (!ends.empty() && ends.top() < span.first) ends.pop();
            if (ends.size() < max_overlap) break;
        }
        if (pass == passes.size()) {
            passes.emplace_back();
            open_until.emplace_back();
        }
        passes[pass].push_back(span.job);
        open_until[pass].push(span.last);
    }
    // Placement followed first tiles, so each pass is sorted back into job order.
    for (std::vector<std::size_t>& pass : passes) std::sort(pass.begin(), pass.end());
    return passes;
}

}  // namespace vantrel::core
