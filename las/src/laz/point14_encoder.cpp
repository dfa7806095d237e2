#include "laz/point14_encoder.hpp"

#include "laz/layer_streams.hpp"

namespace las::laz {

using namespace point14;

namespace {

// The low two bits of the changed-attributes symbol: how the return number moved.
uint32_t return_number_move(uint32_t before, uint32_t now) {
    switch ((now - before) & 15u) {
        case 0: return 0;
        case 1: return 1;
        case 15: return 2;
        default: return 3;
    }
}

uint32_t changed_symbol(const Point14& before, const Point14& now, bool channel_switch) {
    return (channel_switch ? changed_channel : 0) |
           (now.point_source_id != before.point_source_id ? changed_point_source : 0) |
           (now.gps_time != before.gps_time ? changed_gps_time : 0) |
           (now.scan_angle != before.scan_angle ? changed_scan_angle : 0) |
           (now.number_of_returns != before.number_of_returns ? changed_number_of_returns : 0) |
           return_number_move(before.return_number, now.return_number);
}

int32_t wrapping_difference(int32_t now, int32_t before) {
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(before));
}

}  // namespace

void Point14Encoder::init(const uint8_t* first) {
    const Point14 seed = Point14::unpack(first);
    current_ = seed.scanner_channel;
    item_context_ = current_;
    contexts_.create(current_, seed);
    // Points change x, y and z all the time, so those layers are always written.
    changed_.fill(false);
    changed_[layer_channel_returns_xy] = true;
    changed_[layer_z] = true;
}

inline Point14Encoder::Coded Point14Encoder::encode_channel_returns_xy(const Point14& point) {
    ArithmeticEncoder& xy = enc_[layer_channel_returns_xy];
    // The symbol and the channel step use the models of the channel the previous point
    // belonged to; everything after them those of the point's own channel.
    Context<false>& previous = contexts_.get(current_);
    const uint32_t channel = point.scanner_channel;
    const bool channel_switch = channel != current_;
    if (channel_switch && !contexts_.has(channel)) contexts_.create(channel, previous.last);
    Context<false>& c = contexts_.get(channel);
    const Point14& before = c.last;

    const uint32_t changed = changed_symbol(before, point, channel_switch);
    xy.encode_symbol(previous.changed_fields[previous_position(previous.last)], changed);
    item_context_ = 0;
    if (channel_switch) {
        xy.encode_symbol(previous.channel_step, (channel - current_ + 3) & 3);
        current_ = channel;
        item_context_ = channel;
    }

    const uint32_t n = point.number_of_returns;
    const uint32_t r = point.return_number;
    if (changed & changed_number_of_returns) xy.encode_symbol(c.number_of_returns[before.number_of_returns], n);
    if ((changed & 3) == 3) {
        if (changed & changed_gps_time) xy.encode_symbol(c.return_number_after_time_change[before.return_number], r);
        else xy.encode_symbol(c.return_number_step, (r - before.return_number - 2) & 15);
    }

    const uint32_t median_set = (xy_return_class[n][r] << 1) | ((changed & changed_gps_time) ? 1u : 0u);
    const uint32_t x_context = n == 1 ? 1u : 0u;

    const int32_t dx = wrapping_difference(point.x, before.x);
    c.dx.encode(xy, x_context, c.recent_dx[median_set].median(), dx);
    c.recent_dx[median_set].push(dx);

    const uint32_t x_class = c.dx.last_class();
    const int32_t dy = wrapping_difference(point.y, before.y);
    c.dy.encode(xy, x_context + (x_class < 20 ? even_part(x_class) : 20), c.recent_dy[median_set].median(), dy);
    c.recent_dy[median_set].push(dy);

    return {changed, n, r, (c.dx.last_class() + c.dy.last_class()) / 2};
}

inline void Point14Encoder::encode_z(Context<false>& c, const Point14& point, const Coded& coded) {
    const uint32_t level = return_level(coded.n, coded.r);
    const uint32_t context = (coded.n == 1 ? 1u : 0u) + (coded.z_k < 18 ? even_part(coded.z_k) : 18);
    c.z.encode(enc_[layer_z], context, c.z_at_level[level], point.z);
    c.z_at_level[level] = point.z;
}

inline void Point14Encoder::encode_attributes(Context<false>& c, const Point14& point, const Coded& coded) {
    const Point14& before = c.last;
    const bool gps_time_change = (coded.changed & changed_gps_time) != 0;
    const uint32_t pulse = pulse_position(coded.n, coded.r);

    const uint32_t class_key = ((before.classification & 0x1Fu) << 1) + (pulse == 3 ? 1u : 0u);
    enc_[layer_classification].encode_symbol(c.classification[class_key], point.classification);
    changed_[layer_classification] |= point.classification != before.classification;

    enc_[layer_flags].encode_symbol(c.flags[before.flags()], point.flags());
    changed_[layer_flags] |= point.flags() != before.flags();

    const uint32_t intensity_key = (pulse << 1) | (gps_time_change ? 1u : 0u);
    c.intensity.encode(enc_[layer_intensity], pulse, c.intensity_by_pulse[intensity_key], point.intensity);
    c.intensity_by_pulse[intensity_key] = point.intensity;
    changed_[layer_intensity] |= point.intensity != before.intensity;

    if (coded.changed & changed_scan_angle) {
        c.scan_angle.encode(enc_[layer_scan_angle], gps_time_change ? 1u : 0u, before.scan_angle, point.scan_angle);
        changed_[layer_scan_angle] = true;
    }

    enc_[layer_user_data].encode_symbol(c.user_data[before.user_data / 4], point.user_data);
    changed_[layer_user_data] |= point.user_data != before.user_data;

    if (coded.changed & changed_point_source) {
        c.point_source.encode(enc_[layer_point_source], 0, before.point_source_id, point.point_source_id);
        changed_[layer_point_source] = true;
    }

    if (gps_time_change) {
        c.time.encode(enc_[layer_gps_time], point.gps_time);
        changed_[layer_gps_time] = true;
    }
}

void Point14Encoder::encode(const uint8_t* record) {
    const Point14 point = Point14::unpack(record);
    const Coded coded = encode_channel_returns_xy(point);
    Context<false>& c = contexts_.get(current_);
    encode_z(c, point, coded);
    encode_attributes(c, point, coded);
    c.last = point;
    c.last.gps_time_change = (coded.changed & changed_gps_time) != 0;
}

void Point14Encoder::finish(std::vector<std::vector<uint8_t>>& layers) {
    append_layers(std::span<ArithmeticEncoder>(enc_), changed_, layers);
}

}  // namespace las::laz
