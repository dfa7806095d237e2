#include "laz/point14_encoder.hpp"

#include "laz/layer_streams.hpp"

namespace las::laz {

using namespace point14;

namespace {

int32_t wrapping_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t wrapping_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Rounds half away from zero in single precision, saturating at the 32-bit range.
int32_t quantize(float value) {
    const float rounded = value >= 0.0f ? value + 0.5f : value - 0.5f;
    if (rounded >= 2147483648.0f) return INT32_MAX;
    if (rounded <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(rounded);
}

// Whether the 64-bit difference of two time bit patterns fits 32 bits.
bool fits_32(uint64_t a, uint64_t b, int32_t& diff) {
    const auto wide = static_cast<int64_t>(a - b);
    diff = static_cast<int32_t>(wide);
    return wide == diff;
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

void Point14Encoder::encode(const uint8_t* record) {
    const Point14 p = Point14::unpack(record);
    Context<false>* c = &contexts_.get(current_);
    ArithmeticEncoder& xy = enc_[layer_channel_returns_xy];

    // The changed-attributes symbol and the channel step use the models of the channel
    // the previous point belonged to.
    SymbolModel& changed_model = c->changed_fields[previous_position(c->last)];
    SymbolModel& channel_model = c->scanner_channel;
    const uint32_t channel = p.scanner_channel;
    const bool channel_change = channel != current_;
    if (channel_change) {
        if (!contexts_.has(channel)) contexts_.create(channel, c->last);
        c = &contexts_.get(channel);
    }
    Point14& last = c->last;

    const bool point_source_change = p.point_source_id != last.point_source_id;
    const bool gps_time_change = p.gps_time != last.gps_time;
    const bool scan_angle_change = p.scan_angle != last.scan_angle;
    const uint32_t n = p.number_of_returns;
    const uint32_t r = p.return_number;
    const uint32_t last_n = last.number_of_returns;
    const uint32_t last_r = last.return_number;

    uint32_t changed = (channel_change ? changed_channel : 0) |
                       (point_source_change ? changed_point_source : 0) |
                       (gps_time_change ? changed_gps_time : 0) | (scan_angle_change ? changed_scan_angle : 0) |
                       (n != last_n ? changed_number_of_returns : 0);
    if (r != last_r) {
        if (r == ((last_r + 1) & 15)) changed |= 1;
        else if (r == ((last_r + 15) & 15)) changed |= 2;
        else changed |= 3;
    }
    xy.encode_symbol(changed_model, changed);
    item_context_ = 0;
    if (channel_change) {
        xy.encode_symbol(channel_model, (channel - current_ + 3) & 3);
        current_ = channel;
        item_context_ = channel;
    }

    if (n != last_n) xy.encode_symbol(c->number_of_returns[last_n], n);
    if ((changed & 3) == 3) {
        if (gps_time_change) xy.encode_symbol(c->return_number[last_r], r);
        else xy.encode_symbol(c->return_number_same_time, (r - last_r - 2) & 15);
    }

    const uint32_t m = return_map_6ctx[n][r];
    const uint32_t l = return_level(n, r);
    const uint32_t cpr = pulse_position(n, r);
    const uint32_t median_key = (m << 1) | (gps_time_change ? 1u : 0u);
    const uint32_t single = n == 1 ? 1u : 0u;

    int32_t diff = wrapping_sub(p.x, last.x);
    c->dx.compress(xy, c->recent_dx[median_key].get(), diff, single);
    c->recent_dx[median_key].add(diff);

    uint32_t k = c->dx.k();
    diff = wrapping_sub(p.y, last.y);
    c->dy.compress(xy, c->recent_dy[median_key].get(), diff, single + (k < 20 ? even_k(k) : 20));
    c->recent_dy[median_key].add(diff);

    k = (c->dx.k() + c->dy.k()) / 2;
    c->z.compress(enc_[layer_z], c->height_at_level[l], p.z, single + (k < 18 ? even_k(k) : 18));
    c->height_at_level[l] = p.z;

    {
        const uint32_t key = ((last.classification & 0x1Fu) << 1) + (cpr == 3 ? 1u : 0u);
        enc_[layer_classification].encode_symbol(c->classification[key], p.classification);
        changed_[layer_classification] |= p.classification != last.classification;
    }
    {
        const uint32_t last_flags = last.flags();
        const uint32_t flags = p.flags();
        enc_[layer_flags].encode_symbol(c->flags[last_flags], flags);
        changed_[layer_flags] |= flags != last_flags;
    }
    {
        const uint32_t key = (cpr << 1) | (gps_time_change ? 1u : 0u);
        c->intensity.compress(enc_[layer_intensity], c->intensity_by_pulse[key], p.intensity, cpr);
        c->intensity_by_pulse[key] = p.intensity;
        changed_[layer_intensity] |= p.intensity != last.intensity;
    }
    if (scan_angle_change) {
        c->scan_angle.compress(enc_[layer_scan_angle], last.scan_angle, p.scan_angle, gps_time_change ? 1u : 0u);
        changed_[layer_scan_angle] = true;
    }
    enc_[layer_user_data].encode_symbol(c->user_data[last.user_data / 4], p.user_data);
    changed_[layer_user_data] |= p.user_data != last.user_data;
    if (point_source_change) {
        c->point_source.compress(enc_[layer_point_source], last.point_source_id, p.point_source_id);
        changed_[layer_point_source] = true;
    }
    if (gps_time_change) {
        encode_gps_time(*c, p.gps_time);
        changed_[layer_gps_time] = true;
    }

    last = p;
    last.gps_time_change = gps_time_change;
}

void Point14Encoder::encode_gps_time(Context<false>& c, uint64_t time) {
    ArithmeticEncoder& enc = enc_[layer_gps_time];
    uint32_t& last = c.current_sequence;
    int32_t diff;
    const bool zero_step = c.last_step[last] == 0;
    SymbolModel& model = zero_step ? c.after_zero_step : c.ratio_model;
    if (fits_32(time, c.sequence_time[last], diff)) {
        if (zero_step) {
            enc.encode_symbol(model, 0);
            c.time_step.compress(enc, 0, diff, 0);
            c.last_step[last] = diff;
            c.extreme_run[last] = 0;
        } else {
            encode_gps_difference(c, diff);
        }
        c.sequence_time[last] = time;
        return;
    }
    // Too far from this sequence: maybe the time continues one of the other three.
    const uint32_t switch_base = zero_step ? 1u : symbol_new_sequence;
    for (uint32_t i = 1; i < 4; ++i) {
        if (fits_32(time, c.sequence_time[(last + i) & 3], diff)) {
            enc.encode_symbol(model, switch_base + i);
            last = (last + i) & 3;
            encode_gps_time(c, time);  // fits now, so this recursion ends at once
            return;
        }
    }
    start_gps_sequence(c, model, zero_step ? 1u : symbol_new_sequence, time);
}

void Point14Encoder::start_gps_sequence(Context<false>& c, SymbolModel& model, uint32_t symbol, uint64_t time) {
    ArithmeticEncoder& enc = enc_[layer_gps_time];
    uint32_t& last = c.current_sequence;
    enc.encode_symbol(model, symbol);
    c.time_step.compress(enc, static_cast<int32_t>(c.sequence_time[last] >> 32), static_cast<int32_t>(time >> 32), 8);
    enc.write_int(static_cast<uint32_t>(time));
    c.newest_sequence = (c.newest_sequence + 1) & 3;
    last = c.newest_sequence;
    c.last_step[last] = 0;
    c.extreme_run[last] = 0;
    c.sequence_time[last] = time;
}

void Point14Encoder::encode_gps_difference(Context<false>& c, int32_t diff) {
    ArithmeticEncoder& enc = enc_[layer_gps_time];
    const uint32_t last = c.current_sequence;
    const int32_t last_diff = c.last_step[last];
    const int32_t ratio = quantize(static_cast<float>(diff) / static_cast<float>(last_diff));
    bool extreme = false;
    if (ratio == 1) {
        enc.encode_symbol(c.ratio_model, 1);
        c.time_step.compress(enc, last_diff, diff, 1);
        c.extreme_run[last] = 0;
    } else if (ratio > 0) {
        if (ratio < ratio_max) {
            enc.encode_symbol(c.ratio_model, static_cast<uint32_t>(ratio));
            c.time_step.compress(enc, wrapping_mul(ratio, last_diff), diff, ratio < 10 ? 2 : 3);
        } else {
            enc.encode_symbol(c.ratio_model, ratio_max);
            c.time_step.compress(enc, wrapping_mul(ratio_max, last_diff), diff, 4);
            extreme = true;
        }
    } else if (ratio < 0) {
        if (ratio > ratio_min) {
            enc.encode_symbol(c.ratio_model, static_cast<uint32_t>(ratio_max - ratio));
            c.time_step.compress(enc, wrapping_mul(ratio, last_diff), diff, 5);
        } else {
            enc.encode_symbol(c.ratio_model, static_cast<uint32_t>(ratio_max - ratio_min));
            c.time_step.compress(enc, wrapping_mul(ratio_min, last_diff), diff, 6);
            extreme = true;
        }
    } else {
        enc.encode_symbol(c.ratio_model, 0);
        c.time_step.compress(enc, 0, diff, 7);
        extreme = true;
    }
    if (extreme && ++c.extreme_run[last] > 3) {
        c.last_step[last] = diff;
        c.extreme_run[last] = 0;
    }
}

void Point14Encoder::finish(std::vector<std::vector<uint8_t>>& layers) {
    append_layers(std::span<ArithmeticEncoder>(enc_), changed_, layers);
}

}  // namespace las::laz
