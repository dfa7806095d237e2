#pragma once
// Point10 items (the 20 bytes every format 0-5 record starts with), version 2.
// Each point is coded against the previous one: a symbol says which small fields
// changed, x and y are coded against the median of recent differences for the same
// return pattern, and z against the last height at the same return level. The
// encoder and the decoder share the state and the models, so both update them alike.
#include <array>
#include <cstdint>
#include <type_traits>

#include "../arithmetic_decoder.hpp"
#include "../arithmetic_encoder.hpp"
#include "../correction_coder.hpp"
#include "../models.hpp"
#include "../median_of_five.hpp"
#include "lazy_models.hpp"
#include "point10_fields.hpp"

namespace las::laz::pointwise {

// Which of the 16 return patterns (return r of n) a point belongs to...
inline constexpr uint8_t return_pattern[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8}, {14, 0, 1, 3, 6, 10, 10, 9},   {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},   {11, 6, 7, 8, 9, 13, 13, 12},  {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};
// ...and how far it lies from the last return, which predicts its height.
inline constexpr uint8_t return_distance[8][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6}, {2, 1, 0, 1, 2, 3, 4, 5}, {3, 2, 1, 0, 1, 2, 3, 4},
    {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2}, {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0}};

// Bits of the symbol that opens each point: which small fields changed.
namespace point10_changed {
inline constexpr uint32_t bits = 32;  // return numbers, scan direction, edge of flight line
inline constexpr uint32_t intensity = 16;
inline constexpr uint32_t classification = 8;
inline constexpr uint32_t scan_angle_rank = 4;
inline constexpr uint32_t user_data = 2;
inline constexpr uint32_t point_source_id = 1;
}  // namespace point10_changed

template <bool Decoding>
class Point10V2Context {
protected:
    using Integers = std::conditional_t<Decoding, CorrectionDecoder, CorrectionEncoder>;

    explicit Point10V2Context(const uint8_t* first) : last_(Point10Fields::load(first)) {}

    // Where a point lies in its pulse, which selects the predictors.
    struct Returns {
        uint32_t count;    // number of returns
        uint32_t pattern;  // index into the per-pattern state
        uint32_t level;    // distance from the last return
    };
    // Looked up by the six return bits at once: fewer steps on every point than
    // splitting them into the two numbers first.
    static Returns returns_of(const Point10Fields& p) { return returns_by_bits[p.bits & 63u]; }
    static constexpr auto returns_by_bits = [] {
        std::array<Returns, 64> table{};
        for (uint32_t n = 0; n < 8; ++n)
            for (uint32_t r = 0; r < 8; ++r) table[n * 8 + r] = {n, return_pattern[n][r], return_distance[n][r]};
        return table;
    }();

    // The x correction's context says whether the pulse has one return; y's and z's
    // add the even part of the bits the x (and y) corrections needed, capped.
    static uint32_t x_context(const Returns& at) { return at.count == 1 ? 1u : 0u; }
    static uint32_t y_context(const Returns& at, uint32_t x_class) {
        return x_context(at) + (x_class < 20 ? (x_class & ~1u) : 20);
    }
    static uint32_t z_context(const Returns& at, uint32_t xy_class) {
        return x_context(at) + (xy_class < 18 ? (xy_class & ~1u) : 18);
    }
    static uint32_t intensity_context(const Returns& at) { return at.pattern < 3 ? at.pattern : 3; }

    Point10Fields last_;

    // Position: x and y as differences from the median of the pattern's recent ones,
    // z against the last z at the same level.
    MedianOfFive recent_dx_[16];
    MedianOfFive recent_dy_[16];
    int32_t z_at_level_[8] = {};
    Integers dx_{32, 2};
    Integers dy_{32, 22};
    Integers z_{32, 20};

    // The small fields, after the symbol telling which changed.
    SymbolModel changed_fields_{64, Decoding};
    LazyModels256 bits_after_{Decoding};
    uint16_t intensity_of_pattern_[16] = {};
    Integers intensity_{16, 4};
    LazyModels256 classification_after_{Decoding};
    // The scan angle rank's step, by scan direction.
    SymbolModel scan_angle_step_[2] = {SymbolModel(256, Decoding), SymbolModel(256, Decoding)};
    LazyModels256 user_data_after_{Decoding};
    Integers point_source_id_{16, 1};
};

class Point10V2Decoder : Point10V2Context<true> {
public:
    static constexpr uint32_t size = 20;
    explicit Point10V2Decoder(const uint8_t* first) : Point10V2Context(first) {}

    [[gnu::always_inline]] void decode(ArithmeticDecoder& dec, uint8_t* out) {
        const Returns at = decode_small_fields(dec);
        decode_position(dec, at);
        last_.store(out);
    }

private:
    [[gnu::always_inline]] Returns decode_small_fields(ArithmeticDecoder& dec) {
        namespace bit = point10_changed;
        Point10Fields& p = last_;
        const uint32_t changed = dec.decode_symbol(changed_fields_);
        if (changed & bit::bits) p.bits = static_cast<uint8_t>(dec.decode_symbol(bits_after_[p.bits]));
        const Returns at = returns_of(p);
        uint16_t& intensity = intensity_of_pattern_[at.pattern];
        // Unchanged means equal to the pattern's last intensity, which differs from the
        // previous point's when the pattern changed.
        if (changed & bit::intensity)
            intensity = static_cast<uint16_t>(intensity_.decode(dec, intensity_context(at), intensity));
        p.intensity = intensity;
        if (changed & bit::classification)
            p.classification = static_cast<uint8_t>(dec.decode_symbol(classification_after_[p.classification]));
        if (changed & bit::scan_angle_rank)
            p.scan_angle_rank =
                static_cast<uint8_t>(p.scan_angle_rank + dec.decode_symbol(scan_angle_step_[p.scan_direction()]));
        if (changed & bit::user_data)
            p.user_data = static_cast<uint8_t>(dec.decode_symbol(user_data_after_[p.user_data]));
        if (changed & bit::point_source_id)
            p.point_source_id = static_cast<uint16_t>(point_source_id_.decode(dec, 0, p.point_source_id));
        return at;
    }

    [[gnu::always_inline]] void decode_position(ArithmeticDecoder& dec, const Returns& at) {
        Point10Fields& p = last_;
        const int32_t dx = dx_.decode(dec, x_context(at), recent_dx_[at.pattern].median());
        recent_dx_[at.pattern].push(dx);
        const int32_t dy = dy_.decode(dec, y_context(at, dx_.last_class()), recent_dy_[at.pattern].median());
        recent_dy_[at.pattern].push(dy);
        p.x = static_cast<int32_t>(static_cast<uint32_t>(p.x) + static_cast<uint32_t>(dx));
        p.y = static_cast<int32_t>(static_cast<uint32_t>(p.y) + static_cast<uint32_t>(dy));
        const uint32_t xy_class = (dx_.last_class() + dy_.last_class()) / 2;
        p.z = z_.decode(dec, z_context(at, xy_class), z_at_level_[at.level]);
        z_at_level_[at.level] = p.z;
    }
};

class Point10V2Encoder : Point10V2Context<false> {
public:
    static constexpr uint32_t size = 20;
    explicit Point10V2Encoder(const uint8_t* first) : Point10V2Context(first) {}

    [[gnu::always_inline]] void encode(ArithmeticEncoder& enc, const uint8_t* in) {
        const Point10Fields p = Point10Fields::load(in);
        const Returns at = encode_small_fields(enc, p);
        encode_position(enc, p, at);
        last_ = p;
    }

private:
    // Both steps are always inlined into encode(): as two calls per point, they cost a
    // twentieth of the encoder's instructions.
    [[gnu::always_inline]] Returns encode_small_fields(ArithmeticEncoder& enc, const Point10Fields& p) {
        namespace bit = point10_changed;
        const Point10Fields& before = last_;
        const Returns at = returns_of(p);
        uint16_t& intensity = intensity_of_pattern_[at.pattern];
        const uint32_t changed = (before.bits != p.bits ? bit::bits : 0) |
                                 (intensity != p.intensity ? bit::intensity : 0) |
                                 (before.classification != p.classification ? bit::classification : 0) |
                                 (before.scan_angle_rank != p.scan_angle_rank ? bit::scan_angle_rank : 0) |
                                 (before.user_data != p.user_data ? bit::user_data : 0) |
                                 (before.point_source_id != p.point_source_id ? bit::point_source_id : 0);
        enc.encode_symbol(changed_fields_, changed);
        if (changed & bit::bits) enc.encode_symbol(bits_after_[before.bits], p.bits);
        if (changed & bit::intensity) {
            intensity_.encode(enc, intensity_context(at), intensity, p.intensity);
            intensity = p.intensity;
        }
        if (changed & bit::classification)
            enc.encode_symbol(classification_after_[before.classification], p.classification);
        if (changed & bit::scan_angle_rank)
            enc.encode_symbol(scan_angle_step_[p.scan_direction()],
                              static_cast<uint8_t>(p.scan_angle_rank - before.scan_angle_rank));
        if (changed & bit::user_data) enc.encode_symbol(user_data_after_[before.user_data], p.user_data);
        if (changed & bit::point_source_id) point_source_id_.encode(enc, 0, before.point_source_id, p.point_source_id);
        return at;
    }

    [[gnu::always_inline]] void encode_position(ArithmeticEncoder& enc, const Point10Fields& p, const Returns& at) {
        const Point10Fields& before = last_;
        const auto dx = static_cast<int32_t>(static_cast<uint32_t>(p.x) - static_cast<uint32_t>(before.x));
        const auto dy = static_cast<int32_t>(static_cast<uint32_t>(p.y) - static_cast<uint32_t>(before.y));
        dx_.encode(enc, x_context(at), recent_dx_[at.pattern].median(), dx);
        recent_dx_[at.pattern].push(dx);
        dy_.encode(enc, y_context(at, dx_.last_class()), recent_dy_[at.pattern].median(), dy);
        recent_dy_[at.pattern].push(dy);
        const uint32_t xy_class = (dx_.last_class() + dy_.last_class()) / 2;
        z_.encode(enc, z_context(at, xy_class), z_at_level_[at.level], p.z);
        z_at_level_[at.level] = p.z;
    }
};

}  // namespace las::laz::pointwise
