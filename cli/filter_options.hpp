#pragma once
// The attribute filter options of `extract`, parsed into the core's AttributeFilter and
// judged by the same refusal() as the Python Filter, so both refuse with the same text.
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "filter/attribute_filter.hpp"
#include "las/expected.hpp"

namespace vantrel::cli {

class FilterOptions {
public:
    // Adds --class, --returns, --intensity, --gps-time, --scan-angle, --user-data,
    // --point-source and the --drop-* flags to `app` as one group.
    void add_to(CLI::App& app);

    // The filter given (empty when no option was), or why it is refused.
    las::Expected<core::AttributeFilter, std::string> build() const;

private:
    std::vector<std::string> classes_;
    std::string returns_;
    std::vector<int64_t> intensity_;
    std::vector<double> gps_time_;
    std::vector<double> scan_angle_;
    std::vector<std::string> user_data_;
    std::vector<std::string> point_sources_;
    bool drop_withheld_ = false;
    bool drop_synthetic_ = false;
    bool drop_keypoint_ = false;
    bool drop_overlap_ = false;
};

}  // namespace vantrel::cli
