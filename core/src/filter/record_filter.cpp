#include "filter/record_filter.hpp"

#include <cassert>

namespace vantrel::core {

namespace {

template <std::size_t N>
std::bitset<N> bits_of(const std::vector<int64_t>& values) {
    std::bitset<N> bits;
    for (int64_t value : values) bits.set(static_cast<std::size_t>(value));
    return bits;
}

}  // namespace

Result<RecordFilter> RecordFilter::compile(const AttributeFilter& filter, const las::PointFormat& format,
                                           const std::string& tile) {
    assert(!AttributeFilter::refusal(filter) && "a filter is judged before it is compiled");
    if (filter.gps_time && !format.has_gps_time) {
        return fail(Error::invalid_filter("gps_time needs GPS times, which " + las::to_string(format) +
                                                   (tile.empty() ? "" : " of " + tile) + " does not store"));
    }
    using las::Layer;
    RecordFilter compiled;
    compiled.extended_ = format.is_extended;
    compiled.layers_ = {Layer::positions};
    if (filter.classes) {
        compiled.test_classes_ = true;
        compiled.classes_ = bits_of<256>(*filter.classes);
        compiled.layers_ = compiled.layers_.with(Layer::classification);
    }
    if (filter.return_word) {
        switch (*filter.return_word) {
            case ReturnWord::first: compiled.return_test_ = ReturnTest::first; break;
            case ReturnWord::last: compiled.return_test_ = ReturnTest::last; break;
            case ReturnWord::only: compiled.return_test_ = ReturnTest::only; break;
            case ReturnWord::last_of_many: compiled.return_test_ = ReturnTest::last_of_many; break;
        }
    } else if (filter.return_numbers) {
        compiled.return_test_ = ReturnTest::numbers;
        compiled.return_numbers_ = bits_of<16>(*filter.return_numbers);
    }
    if (filter.intensity) {
        compiled.test_intensity_ = true;
        compiled.intensity_ = {static_cast<uint16_t>(filter.intensity->min), static_cast<uint16_t>(filter.intensity->max)};
        compiled.layers_ = compiled.layers_.with(Layer::intensity);
    }
    if (filter.scan_angle) {
        compiled.test_scan_angle_ = true;
        compiled.scan_angle_ = *filter.scan_angle;
        compiled.layers_ = compiled.layers_.with(Layer::scan_angle);
    }
    if (filter.user_data) {
        compiled.test_user_data_ = true;
        compiled.user_data_ = bits_of<256>(*filter.user_data);
        compiled.layers_ = compiled.layers_.with(Layer::user_data);
    }
    if (filter.point_source_ids) {
        compiled.test_point_sources_ = true;
        compiled.point_sources_ = std::make_shared<const std::bitset<65536>>(bits_of<65536>(*filter.point_source_ids));
        compiled.layers_ = compiled.layers_.with(Layer::point_source);
    }
    if (filter.gps_time) {
        compiled.test_gps_time_ = true;
        compiled.gps_time_ = *filter.gps_time;
        compiled.layers_ = compiled.layers_.with(Layer::gps_time);
    }
    compiled.drop_flags_ = static_cast<uint8_t>((filter.drop_synthetic ? kSynthetic : 0) |
                                                (filter.drop_keypoint ? kKeypoint : 0) |
                                                (filter.drop_withheld ? kWithheld : 0));
    compiled.drop_overlap_ = filter.drop_overlap;
    if (compiled.drop_flags_ != 0 || compiled.drop_overlap_) compiled.layers_ = compiled.layers_.with(Layer::flags);
    return compiled;
}

}  // namespace vantrel::core
