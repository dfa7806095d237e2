#include "filter/attribute_filter.hpp"

#include <algorithm>
#include <cmath>

#include "number_format.hpp"

namespace vantrel::core {

namespace {

struct WordName {
    ReturnWord word;
    const char* name;
};
constexpr WordName kWordNames[] = {
    {ReturnWord::first, "first"},
    {ReturnWord::last, "last"},
    {ReturnWord::only, "only"},
    {ReturnWord::last_of_many, "last_of_many"},
};

std::optional<std::string> list_refusal(const std::optional<std::vector<int64_t>>& values, const char* name,
                                        int64_t largest) {
    if (!values) return std::nullopt;
    if (values->empty()) return std::string(name) + " must not be empty";
    for (int64_t value : *values) {
        if (value < 0 || value > largest) {
            return std::string(name) + ": " + std::to_string(value) + " is out of range 0.." +
                   std::to_string(largest);
        }
    }
    return std::nullopt;
}

std::optional<std::string> integer_range_refusal(const std::optional<InclusiveRange<int64_t>>& range,
                                                 const char* name, int64_t largest) {
    if (!range) return std::nullopt;
    for (int64_t bound : {range->min, range->max}) {
        if (bound < 0 || bound > largest) {
            return std::string(name) + ": " + std::to_string(bound) + " is out of range 0.." +
                   std::to_string(largest);
        }
    }
    if (range->min > range->max) {
        return std::string(name) + ": min " + std::to_string(range->min) + " is greater than max " +
               std::to_string(range->max);
    }
    return std::nullopt;
}

std::optional<std::string> real_range_refusal(const std::optional<InclusiveRange<double>>& range,
                                              const char* name) {
    if (!range) return std::nullopt;
    if (std::isnan(range->min) || std::isnan(range->max)) return std::string(name) + ": a bound is NaN";
    if (range->min > range->max) {
        return std::string(name) + ": min " + format_number(range->min) + " is greater than max " +
               format_number(range->max);
    }
    return std::nullopt;
}

void normalize(std::optional<std::vector<int64_t>>& values) {
    if (!values) return;
    std::sort(values->begin(), values->end());
    values->erase(std::unique(values->begin(), values->end()), values->end());
}

}  // namespace

std::optional<ReturnWord> parse_return_word(std::string_view word) {
    for (const WordName& entry : kWordNames) {
        if (word == entry.name) return entry.word;
    }
    return std::nullopt;
}

const char* return_word_name(ReturnWord word) {
    for (const WordName& entry : kWordNames) {
        if (entry.word == word) return entry.name;
    }
    return "";
}

const char* return_word_list() { return "'first', 'last', 'only', 'last_of_many'"; }

std::optional<std::string> AttributeFilter::refusal(const AttributeFilter& filter) {
    if (filter.return_word && filter.return_numbers) return std::string("returns: a word or return numbers, not both");
    for (auto refusal : {list_refusal(filter.classes, "classes", 255),
                         list_refusal(filter.return_numbers, "returns", 15),
                         integer_range_refusal(filter.intensity, "intensity", 65535),
                         real_range_refusal(filter.gps_time, "gps_time"),
                         real_range_refusal(filter.scan_angle, "scan_angle"),
                         list_refusal(filter.user_data, "user_data", 255),
                         list_refusal(filter.point_source_ids, "point_source_ids", 65535)}) {
        if (refusal) return refusal;
    }
    return std::nullopt;
}

AttributeFilter AttributeFilter::normalized() const {
    AttributeFilter copy = *this;
    normalize(copy.classes);
    normalize(copy.return_numbers);
    normalize(copy.user_data);
    normalize(copy.point_source_ids);
    return copy;
}

bool AttributeFilter::empty() const { return *this == AttributeFilter{}; }

}  // namespace vantrel::core
