/*
 * Decodes Point14 records from a chunk whose fields are split into layers, each read by its own
 * arithmetic decoder. A point is read first from the x/y layer (the changed-attributes symbol,
 * channel, returns, x and y) through its channel's context, then from the z and attribute layers
 * against that same context. Decoding runs either in one pass, after init, or in two. In the
 * two-pass form, init_positions and decode_positions read the early layers and store a Step per
 * point; begin_rest and decode_rest then replay those steps over a second set of contexts to fill
 * in the late layers.
 */
#include "laz/point14_decoder.hpp"

#include <cstring>

namespace las::laz {

using namespace point14;

// A layer is present only if its span is non-empty. An absent layer keeps a decoder built on its
// empty span, but nothing below initialises it or reads from it.
void Point14Decoder::open_layers(std::span<const std::span<const uint8_t>> layers) {
    for (size_t i = 0; i < layer_count; ++i) {
        // x and y change with every point, so their layer is always there.
        present_[i] = i == layer_channel_returns_xy || !layers[i].empty();
        dec_[i] = ArithmeticDecoder(layers[i]);
    }
}

// Set-up shared by both modes. It seeds the context of the first point's channel and splits the
// layers into early ones, read by the positions pass, and late ones, read by decode_rest. The x/y
// layer is always early because every other layer needs the channel and returns it yields.
void Point14Decoder::start(const uint8_t* first, std::span<const std::span<const uint8_t>> layers, uint32_t early) {
    const Point14 seed = Point14::unpack(first);
    current_ = seed.scanner_channel;
    item_context_ = current_;
    contexts_.create(current_, seed);
    early_ = early | (1u << layer_channel_returns_xy);
    open_layers(layers);
    early_attributes_ = false;
    for (size_t i = 0; i < layer_count; ++i) {
        const bool is_early = ((early_ >> i) & 1u) != 0;
        early_on_[i] = present_[i] && is_early;
        late_on_[i] = present_[i] && !is_early;
        // early_attributes_ records whether any layer from classification on is early, which tells
        // the positions pass to call decode_attributes.
        if (i >= layer_classification) early_attributes_ |= early_on_[i];
    }
}

void Point14Decoder::init(const uint8_t* first, std::span<const std::span<const uint8_t>> layers) {
    // With every bit set, each present layer is early and none is late, so a single pass decodes
    // whole records.
    start(first, layers, ~0u);
    for (size_t i = 0; i < layer_count; ++i)
        if (present_[i]) dec_[i].init();
}

void Point14Decoder::init_positions(const uint8_t* first, std::span<const std::span<const uint8_t>> layers,
                                    uint32_t early) {
    start(first, layers, early);
    // Only early layers start here. The late ones start in begin_rest, which relies on late_on_ as
    // set by this call.
    for (size_t i = 0; i < layer_count; ++i)
        if (early_on_[i]) dec_[i].init();
}

// The late pass gets contexts of its own, reset and seeded from the same first point, because
// contexts_ has already been advanced by the positions pass. Replaying the steps then creates
// channels in the same order.
void Point14Decoder::begin_rest(const uint8_t* first) {
    const Point14 seed = Point14::unpack(first);
    rest_contexts_ = {};
    rest_current_ = seed.scanner_channel;
    rest_contexts_.create(rest_current_, seed);
    for (size_t i = 0; i < layer_count; ++i)
        if (late_on_[i]) dec_[i].init();
}

bool Point14Decoder::corrupt() const noexcept {
    // A GPS time that failed to decode, or any present decoder reading past its span, marks the
    // data as unusable.
    if (bad_gps_) return true;
    for (size_t i = 0; i < layer_count; ++i)
        if (present_[i] && dec_[i].overrun()) return true;
    return false;
}

bool Point14Decoder::positions_corrupt() const noexcept {
    // Checks only what the positions pass read: early layers and, if the time layer is early, its
    // decode failures.
    if (early_on_[layer_gps_time] && bad_gps_) return true;
    for (size_t i = 0; i < layer_count; ++i)
        if (early_on_[i] && dec_[i].overrun()) return true;
    return false;
}

void Point14Decoder::decode(uint8_t* out, size_t stride, size_t count, uint8_t* contexts) {
    decode_run<true>(out, stride, count, nullptr, contexts);
}

void Point14Decoder::decode_positions(uint8_t* out, size_t stride, Step* steps, size_t count) {
    decode_run<false>(out, stride, count, steps, nullptr);
}

// One loop serves both passes. Whole records pack every field and can record each point's item
// context; the positions pass packs what it decoded and stores a Step for decode_rest.
template <bool WholeRecords>
[[gnu::always_inline]] inline void Point14Decoder::decode_run(uint8_t* out, size_t stride, size_t count, Step* steps,
                                                              uint8_t* contexts) {
    // For positions, the other bytes are left as they are when only x/y is asked for.
    // A layer asked for but absent from the chunk repeats its first value, so asking
    // is what counts, not presence.
    const LayerFlags on = WholeRecords ? present_ : early_on_;
    const bool attributes = WholeRecords || early_attributes_;
    const bool positions_only = !WholeRecords && early_ == (1u << layer_channel_returns_xy);
    // The x/y layer's coder stays in a local of its own for the whole run: stored and
    // reloaded around every point, its state went through memory on the chain from
    // one point's symbols to the next.
    Coders coders = dec_;
    ArithmeticDecoder xy = coders[layer_channel_returns_xy];
    uint32_t current = current_;
    uint32_t item_context = item_context_;
    for (size_t i = 0; i < count; ++i, out += stride) {
        const Point p = decode_channel_returns_xy(xy, current, item_context);
        Context<true>& c = contexts_.get(current);
        if (on[layer_z]) decode_z(coders, c, p);
        if (attributes) decode_attributes(coders, c, p, on);
        if (positions_only) c.last.pack_positions(out);
        else c.last.pack(out);
        if constexpr (WholeRecords) {
            // item_context is the new channel on points that switched channel and 0 on all others.
            if (contexts) contexts[i] = static_cast<uint8_t>(item_context);
        } else {
            Step& step = steps[i];
            step.changed = static_cast<uint8_t>(p.changed);
            step.channel = static_cast<uint8_t>(current);
            // n and r each fit in four bits, so n = 3, r = 2 packs as 0x32; complete splits the
            // byte the same way.
            step.returns = static_cast<uint8_t>((p.n << 4) | p.r);
            step.z_k = static_cast<uint8_t>(p.z_k);
        }
    }
    coders[layer_channel_returns_xy] = xy;
    dec_ = coders;
    current_ = current;
    item_context_ = item_context;
}

void Point14Decoder::decode_rest(uint8_t* out, size_t stride, const Step* steps, size_t count) {
    Coders coders = dec_;
    const LayerFlags late = late_on_;
    const uint32_t early = early_;
    uint32_t current = rest_current_;
    // current carries the late pass's channel from point to point and across calls, following the
    // switches the steps record.
    for (size_t i = 0; i < count; ++i, out += stride) complete(coders, late, early, current, out, steps[i]);
    dec_ = coders;
    rest_current_ = current;
}

[[gnu::always_inline]] inline void Point14Decoder::complete(Coders& coders, const LayerFlags& late_on,
                                                            uint32_t early, uint32_t& current, uint8_t* out,
                                                            const Step& step) {
    // The same switch as the positions made, so that a channel seen for the first time
    // starts from the other layers' values of the point before it.
    if (step.changed & changed_channel) {
        // A channel's first appearance is seeded from the previous channel's late values, just as
        // the positions pass seeded its own new contexts.
        if (!rest_contexts_.has(step.channel))
            rest_contexts_.create(step.channel, rest_contexts_.get(current).last);
        current = step.channel;
    }
    Context<true>& c = rest_contexts_.get(current);
    const Point p{step.changed, static_cast<uint32_t>(step.returns >> 4), static_cast<uint32_t>(step.returns & 15u),
                  step.z_k};
    if (late_on[layer_z]) decode_z(coders, c, p);
    decode_attributes(coders, c, p, late_on);

    // The early fields as decode_positions wrote them, the late ones from this step.
    // A late layer that is absent repeats the chunk's first value, which c.last holds.
    const Point14& late = c.last;
    if (early == (1u << layer_channel_returns_xy)) {
        // Only x and y came early: everything else is written from here, with no need
        // to unpack the record.
        late.pack_attributes(out);
        // Byte 14 takes the returns byte from the step. Byte 15 holds edge of flight line in bit
        // 7, scan direction in bit 6, the channel in bits 4-5 and the four class flags in the low
        // bits.
        out[14] = step.returns;
        out[15] = static_cast<uint8_t>((late.edge_of_flight_line << 7) | (late.scan_direction << 6) |
                                       ((step.channel & 3u) << 4) | (late.class_flags & 0x0Fu));
        return;
    }
    // Otherwise the record written by the positions pass is unpacked and only its late fields are
    // overwritten. Returns and channel come from the step.
    Point14 point = Point14::unpack(out);
    const auto is_late = [early](Layer layer) { return ((early >> layer) & 1u) == 0; };
    if (is_late(layer_z)) point.z = late.z;
    if (is_late(layer_classification)) point.classification = late.classification;
    if (is_late(layer_flags)) point.set_flags(late.flags());
    if (is_late(layer_intensity)) point.intensity = late.intensity;
    if (is_late(layer_scan_angle)) point.scan_angle = late.scan_angle;
    if (is_late(layer_user_data)) point.user_data = late.user_data;
    if (is_late(layer_point_source)) point.point_source_id = late.point_source_id;
    if (is_late(layer_gps_time)) point.gps_time = late.gps_time;
    point.number_of_returns = static_cast<uint8_t>(p.n);
    point.return_number = static_cast<uint8_t>(p.r);
    point.scanner_channel = step.channel;
    point.pack(out);
}

[[gnu::always_inline]] inline Point14Decoder::Point Point14Decoder::decode_channel_returns_xy(ArithmeticDecoder& xy,
                                                                                          uint32_t& current,
                                                                                          uint32_t& item_context) {
    Context<true>* c = &contexts_.get(current);
    // `xy` is the caller's local copy of the layer's coder: the models' count updates
    // cannot alias a local, so the coder's state stays in registers through the
    // point's symbols instead of being stored and reloaded around each update.

    const uint32_t changed = xy.decode_symbol(c->changed_fields[previous_position(c->last)]);
    item_context = 0;

    if (changed & changed_channel) {
        // Channels are coded as a step of 1 to 3 from the current one.
        const uint32_t step = xy.decode_symbol(c->channel_step);
        // The symbol 0..2 moves the channel on by 1 to 3, modulo 4. For example, current 3 with
        // symbol 1 gives (3 + 1 + 1) & 3 = 1.
        const uint32_t channel = (current + step + 1) & 3;
        // A new channel's context is copied from the current channel's last point. Its
        // scanner_channel is then set, since the copied point still carries the old channel.
        if (!contexts_.has(channel)) contexts_.create(channel, c->last);
        current = channel;
        item_context = channel;
        c = &contexts_.get(channel);
        c->last.scanner_channel = static_cast<uint8_t>(channel);
    }
    Point14& last = c->last;

    const bool gps_time_change = (changed & changed_gps_time) != 0;

    uint32_t n = last.number_of_returns;
    if (changed & changed_number_of_returns) {
        n = xy.decode_symbol(c->number_of_returns[n]);
        last.number_of_returns = static_cast<uint8_t>(n);
    }
    uint32_t r = last.return_number;
    switch (changed & 3) {
        case 0: break;
        case 1: r = (r + 1) & 15; break;
        case 2: r = (r + 15) & 15; break;
        default:
            // After a time change the return number is coded outright, keyed by the previous one.
            // Otherwise a symbol 0..12 adds 2..14 modulo 16, covering every change other than +1
            // and -1: r = 3 with symbol 12 gives 17 & 15 = 1.
            if (gps_time_change) r = xy.decode_symbol(c->return_number_after_time_change[r]);
            else r = (r + xy.decode_symbol(c->return_number_step) + 2) & 15;
            break;
    }
    last.return_number = static_cast<uint8_t>(r);

    // Median histories are kept per return class and time-change flag, so each x/y difference is
    // predicted from earlier points of the same kind.
    const uint32_t median_set = (xy_return_class[n][r] << 1) | (gps_time_change ? 1u : 0u);
    const uint32_t x_context = n == 1 ? 1u : 0u;

    const int32_t dx = c->dx.decode(xy, x_context, c->recent_dx[median_set].median());
    // The addition is done in unsigned arithmetic, so a coordinate that passes the int32 range
    // wraps rather than overflowing a signed value.
    last.x = static_cast<int32_t>(static_cast<uint32_t>(last.x) + static_cast<uint32_t>(dx));
    c->recent_dx[median_set].push(dx);

    // The class of the x correction, capped at 20, picks the context for y, so y is coded knowing
    // how large the x correction was.
    const uint32_t x_class = c->dx.last_class();
    const int32_t dy =
        c->dy.decode(xy, x_context + (x_class < 20 ? even_part(x_class) : 20), c->recent_dy[median_set].median());
    last.y = static_cast<int32_t>(static_cast<uint32_t>(last.y) + static_cast<uint32_t>(dy));
    c->recent_dy[median_set].push(dy);

    // Read by the next point's changed-attributes model only; never stored.
    last.gps_time_change = gps_time_change;
    // The returned z_k is the mean of the x and y correction classes; decode_z uses it to choose
    // its context.
    return {changed, n, r, (c->dx.last_class() + c->dy.last_class()) / 2};
}

[[gnu::always_inline]] inline void Point14Decoder::decode_z(Coders& coders, Context<true>& c, const Point& p) {
    // z is predicted from the last z at the same return level. Its context adds the single-return
    // flag to the x/y class, capped at 18.
    const uint32_t level = return_level(p.n, p.r);
    const uint32_t context = (p.n == 1 ? 1u : 0u) + (p.z_k < 18 ? even_part(p.z_k) : 18);
    c.last.z = c.z.decode(coders[layer_z], context, c.z_at_level[level]);
    c.z_at_level[level] = c.last.z;
}

[[gnu::always_inline]] inline void Point14Decoder::decode_attributes(Coders& coders, Context<true>& c, const Point& p,
                                                                     const LayerFlags& on) {
    Point14& last = c.last;
    const uint32_t changed = p.changed;
    const bool gps_time_change = (changed & changed_gps_time) != 0;
    const uint32_t pulse = pulse_position(p.n, p.r);

    if (on[layer_classification]) {
        // The key is the low five bits of the previous classification, doubled, plus one for a
        // single return: 64 keys in all.
        const uint32_t key = ((last.classification & 0x1Fu) << 1) + (pulse == 3 ? 1u : 0u);
        last.classification = static_cast<uint8_t>(coders[layer_classification].decode_symbol(c.classification[key]));
    }

    if (on[layer_flags]) {
        last.set_flags(coders[layer_flags].decode_symbol(c.flags[last.flags()]));
    }

    if (on[layer_intensity]) {
        // Intensity predictions are kept in eight slots, one per pulse position and time-change
        // flag, while the coder context is the pulse position alone.
        const uint32_t key = (pulse << 1) | (gps_time_change ? 1u : 0u);
        const auto value =
            static_cast<uint16_t>(c.intensity.decode(coders[layer_intensity], pulse, c.intensity_by_pulse[key]));
        c.intensity_by_pulse[key] = value;
        last.intensity = value;
    }

    // Scan angle, like point source below, is read only when the changed-attributes symbol flags
    // it; otherwise last keeps the previous value.
    if (on[layer_scan_angle] && (changed & changed_scan_angle)) {
        last.scan_angle = static_cast<int16_t>(
            c.scan_angle.decode(coders[layer_scan_angle], gps_time_change ? 1u : 0u, last.scan_angle));
    }

    if (on[layer_user_data]) {
        // user_data / 4 maps the values 0..255 onto the 64 lazy models.
        last.user_data = static_cast<uint8_t>(coders[layer_user_data].decode_symbol(c.user_data[last.user_data / 4]));
    }

    if (on[layer_point_source] && (changed & changed_point_source)) {
        last.point_source_id = static_cast<uint16_t>(
            c.point_source.decode(coders[layer_point_source], 0, last.point_source_id));
    }

    if (on[layer_gps_time] && gps_time_change) {
        // A failed time decode sets bad_gps_, which corrupt reports; the decoder's current time is
        // stored either way.
        if (!c.time.decode(coders[layer_gps_time])) bad_gps_ = true;
        last.gps_time = c.time.current();
    }
}

}  // namespace las::laz
