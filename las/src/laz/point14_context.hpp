#pragma once
// The state the layered Point14 codec keeps per scanner channel. Encoder and decoder
// build it with the same code so that both sides adapt their models identically.
#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "laz/correction_coder.hpp"
#include "laz/gps_time_codec.hpp"
#include "laz/layered_lazy_models.hpp"
#include "laz/median_of_five.hpp"
#include "models.hpp"
#include "laz/point14_record.hpp"
#include "laz/point14_tables.hpp"

namespace las::laz::point14 {

// Bit positions of the symbol that says which attributes differ from the previous point.
inline constexpr uint32_t changed_channel = 1u << 6;
inline constexpr uint32_t changed_point_source = 1u << 5;
inline constexpr uint32_t changed_gps_time = 1u << 4;
inline constexpr uint32_t changed_scan_angle = 1u << 3;
inline constexpr uint32_t changed_number_of_returns = 1u << 2;
// The low two bits: return number same (0), +1 (1), -1 (2) or otherwise (3), modulo 16.

// Layers of the Point14 item, in stream order.
enum Layer : size_t {
    layer_channel_returns_xy,
    layer_z,
    layer_classification,
    layer_flags,
    layer_intensity,
    layer_scan_angle,
    layer_user_data,
    layer_point_source,
    layer_gps_time,
    layer_count
};

template <bool Decoding>
struct Context {
    using Integers = std::conditional_t<Decoding, CorrectionDecoder, CorrectionEncoder>;

    Context() = default;

    // Fresh models, and predictions that start from `seed`.
    void seed(const Point14& point) {
        last = point;
        last.gps_time_change = false;
        for (auto& v : intensity_by_pulse) v = point.intensity;
        for (auto& v : z_at_level) v = point.z;
        time.start_at(point.gps_time);
    }

    Point14 last;

    // The channel/returns/xy layer. The changed-attributes symbol is modelled by where
    // the previous point lay in its pulse; x and y are coded as differences from the
    // median of recent ones of the same return class.
    LazySymbolModels<8> changed_fields{128, Decoding};
    SymbolModel channel_step{3, Decoding};
    LazySymbolModels<16> number_of_returns{16, Decoding};
    LazySymbolModels<16> return_number_after_time_change{16, Decoding};
    SymbolModel return_number_step{13, Decoding};
    MedianOfFive recent_dx[12];
    MedianOfFive recent_dy[12];
    Integers dx{32, 2};
    Integers dy{32, 22};

    // The z layer: against the last z at the same return level.
    int32_t z_at_level[8] = {};
    Integers z{32, 20};

    // One layer each.
    LazySymbolModels<64> classification{256, Decoding};
    LazySymbolModels<64> flags{64, Decoding};
    uint16_t intensity_by_pulse[8] = {};
    Integers intensity{16, 4};
    Integers scan_angle{16, 2};
    LazySymbolModels<64> user_data{256, Decoding};
    Integers point_source{16, 1};
    gps::TimeCodec<Decoding, false> time;
};

// Contexts of the four scanner channels, created when a channel first appears. A new
// channel starts from the last point of the channel before it.
template <bool Decoding>
class Contexts {
public:
    Context<Decoding>& get(uint32_t channel) { return *slots_[channel]; }
    bool has(uint32_t channel) const { return slots_[channel] != nullptr; }
    Context<Decoding>& create(uint32_t channel, const Point14& seed) {
        // Copying built models is much cheaper than building them, and chunks of a
        // cloud-optimised file hold few points each.
        static const Context<Decoding> fresh;
        slots_[channel] = std::make_unique<Context<Decoding>>(fresh);
        slots_[channel]->seed(seed);
        return *slots_[channel];
    }

private:
    std::array<std::unique_ptr<Context<Decoding>>, 4> slots_;
};

// The first/last-of-pulse class the intensity and classification models use:
// 3 single, 2 first, 1 last, 0 intermediate.
constexpr uint32_t pulse_position(uint32_t n, uint32_t r) { return (r == 1 ? 2u : 0u) + (r >= n ? 1u : 0u); }

// The same from the previous point's view, plus whether its GPS time had changed:
// selects the model of the changed-attributes symbol.
constexpr uint32_t previous_position(const Point14& last) {
    return (last.return_number == 1 ? 1u : 0u) +
           (last.return_number >= last.number_of_returns ? 2u : 0u) + (last.gps_time_change ? 4u : 0u);
}

}  // namespace las::laz::point14
