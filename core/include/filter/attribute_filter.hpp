#pragma once
// AttributeFilter: which points an extraction keeps by their attributes, beside the
// geometry that keeps them by position. Every field is optional; the fields set are
// combined with AND. A plain value: the module and the command fill it in from their
// own arguments, refusal() judges it, and the pipeline compiles it per tile format.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::core {

template <typename T>
struct InclusiveRange {
    T min{};
    T max{};
    friend bool operator==(const InclusiveRange&, const InclusiveRange&) = default;
};

// The return words. With r the return number and n the number of returns of a point:
//   first         r == 1
//   last          r >= 1 and r >= n   (a return number above the count is the last one)
//   only          r == 1 and n == 1   (single returns)
//   last_of_many  r >= 2 and r >= n   (the last of a pulse of two or more returns)
// Return number 0 (not recorded) matches no word; list 0 among return numbers to keep it.
enum class ReturnWord : uint8_t { first, last, only, last_of_many };

std::optional<ReturnWord> parse_return_word(std::string_view word);
const char* return_word_name(ReturnWord word);
// "'first', 'last', 'only', 'last_of_many'", for messages.
const char* return_word_list();

struct AttributeFilter {
    // Lists hold the values as given (wide, so that refusal() can name one out of
    // range); normalized() sorts them and removes duplicates.
    std::optional<std::vector<int64_t>> classes;           // 0..255
    std::optional<ReturnWord> return_word;                 // at most one of these two
    std::optional<std::vector<int64_t>> return_numbers;    // 0..15
    std::optional<InclusiveRange<int64_t>> intensity;      // 0..65535
    std::optional<InclusiveRange<double>> gps_time;        // not NaN
    std::optional<InclusiveRange<double>> scan_angle;      // degrees, not NaN
    std::optional<std::vector<int64_t>> user_data;         // 0..255
    std::optional<std::vector<int64_t>> point_source_ids;  // 0..65535
    bool drop_withheld = false;
    bool drop_synthetic = false;
    bool drop_keypoint = false;
    bool drop_overlap = false;  // the flag in formats 6-10, class 12 in formats 0-5

    // Null when the filter is sound, else why not, e.g. "classes must not be empty" or
    // "intensity: min 10 is greater than max 5".
    static std::optional<std::string> refusal(const AttributeFilter& filter);

    // The same filter with its lists sorted and free of duplicates.
    AttributeFilter normalized() const;

    // Whether no field is set: the filter keeps every point of every format.
    bool empty() const;

    friend bool operator==(const AttributeFilter&, const AttributeFilter&) = default;
};

}  // namespace vantrel::core
