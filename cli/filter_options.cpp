#include "filter_options.hpp"

#include <charconv>
#include <optional>
#include <utility>

namespace vantrel::cli {

void FilterOptions::add_to(CLI::App& app) {
    CLI::Option_group* group =
        app.add_option_group("Attribute filter", "Points must also pass every one of these that is given");
    group
        ->add_option("--class", classes_,
                     "Keep only these classification numbers (0-255; formats 0-5 store 0-31).\n"
                     "e.g. --class 2 (ground), --class 3,4,5 (vegetation)")
        ->delimiter(',')
        ->type_name("N[,N...]");
    group
        ->add_option("--returns", returns_,
                     "first (return 1), last (return number >= number of returns, and >= 1), only (return 1 of "
                     "at most 1), last_of_many (a last return other than the first), or return numbers.\n"
                     "e.g. --returns last, --returns 1,2")
        ->type_name("WORD|N[,N...]");
    group->add_option("--intensity", intensity_, "Inclusive intensity range.\ne.g. --intensity 100 4000")
        ->expected(2)
        ->type_name("MIN MAX");
    group
        ->add_option("--gps-time", gps_time_,
                     "Inclusive GPS time range (a point whose time is NaN is never inside; fails on tiles of "
                     "formats 0 and 2, which store no time).\ne.g. --gps-time 207011000 207012000")
        ->expected(2)
        ->type_name("MIN MAX");
    group
        ->add_option("--scan-angle", scan_angle_,
                     "Inclusive scan angle range in degrees.\ne.g. --scan-angle -15 15")
        ->expected(2)
        ->type_name("MIN MAX");
    group->add_option("--user-data", user_data_, "Keep only these user data values (0-255).\ne.g. --user-data 0,1")
        ->delimiter(',')
        ->type_name("N[,N...]");
    group
        ->add_option("--point-source", point_sources_,
                     "Keep only these point source ids (0-65535), e.g. flight lines.\ne.g. --point-source 7")
        ->delimiter(',')
        ->type_name("N[,N...]");
    group->add_flag("--drop-withheld", drop_withheld_, "Drop points flagged withheld");
    group->add_flag("--drop-synthetic", drop_synthetic_, "Drop points flagged synthetic");
    group->add_flag("--drop-keypoint", drop_keypoint_, "Drop points flagged key-point");
    group->add_flag("--drop-overlap", drop_overlap_,
                    "Drop overlap points (the overlap flag in formats 6-10, class 12 in formats 0-5)");
}

namespace {

std::optional<int64_t> parse_integer(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || text.empty()) return std::nullopt;
    return value;
}

las::Expected<std::vector<int64_t>, std::string> parse_list(const std::vector<std::string>& texts,
                                                            const char* option) {
    std::vector<int64_t> values;
    for (const std::string& text : texts) {
        std::optional<int64_t> value = parse_integer(text);
        if (!value) return las::fail(std::string(option) + ": \"" + text + "\" is not an integer");
        values.push_back(*value);
    }
    return values;
}

}  // namespace

las::Expected<core::AttributeFilter, std::string> FilterOptions::build() const {
    core::AttributeFilter filter;
    struct List {
        const std::vector<std::string>& texts;
        const char* option;
        std::optional<std::vector<int64_t>>& field;
    };
    for (const List& list : {List{classes_, "--class", filter.classes},
                             List{user_data_, "--user-data", filter.user_data},
                             List{point_sources_, "--point-source", filter.point_source_ids}}) {
        if (list.texts.empty()) continue;
        auto values = parse_list(list.texts, list.option);
        if (!values) return las::fail(std::move(values).error());
        list.field = std::move(values).value();
    }
    if (!returns_.empty()) {
        filter.return_word = core::parse_return_word(returns_);
        if (!filter.return_word) {
            std::vector<std::string> texts;
            for (std::size_t start = 0;;) {
                const std::size_t comma = returns_.find(',', start);
                texts.push_back(returns_.substr(start, comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            auto numbers = parse_list(texts, "--returns");
            if (!numbers) {
                return las::fail(std::string("--returns must be ") + core::return_word_list() +
                                 " or return numbers, got \"" + returns_ + "\"");
            }
            filter.return_numbers = std::move(numbers).value();
        }
    }
    if (!intensity_.empty()) filter.intensity = core::InclusiveRange<int64_t>{intensity_[0], intensity_[1]};
    if (!gps_time_.empty()) filter.gps_time = core::InclusiveRange<double>{gps_time_[0], gps_time_[1]};
    if (!scan_angle_.empty()) filter.scan_angle = core::InclusiveRange<double>{scan_angle_[0], scan_angle_[1]};
    filter.drop_withheld = drop_withheld_;
    filter.drop_synthetic = drop_synthetic_;
    filter.drop_keypoint = drop_keypoint_;
    filter.drop_overlap = drop_overlap_;
    if (std::optional<std::string> refusal = core::AttributeFilter::refusal(filter)) return las::fail(*refusal);
    return filter.normalized();
}

}  // namespace vantrel::cli
