#pragma once
// The state the layered Point14 codec keeps per scanner channel. Encoder and decoder
// build it with the same code so that both sides adapt their models identically.
#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "laz/integer_compressor.hpp"
#include "laz/layered_lazy_models.hpp"
#include "laz/median_of_five.hpp"
#include "models.hpp"
#include "laz/point14_record.hpp"
#include "laz/point14_tables.hpp"

namespace las::laz::point14 {

// Multipliers between successive GPS time differences that get a symbol of their own.
inline constexpr int32_t ratio_max = 500;
inline constexpr int32_t ratio_min = -10;
inline constexpr uint32_t symbol_new_sequence = ratio_max - ratio_min + 1;  // a new sequence
inline constexpr uint32_t ratio_symbols = ratio_max - ratio_min + 5;    // + 3 sequence switches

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
    using Integers = std::conditional_t<Decoding, IntegerDecompressor, IntegerCompressor>;

    Context() = default;

    // Fresh models, and predictions that start from `seed`.
    void seed(const Point14& point) {
        last = point;
        last.gps_time_change = false;
        for (auto& v : intensity_by_pulse) v = point.intensity;
        for (auto& v : height_at_level) v = point.z;
        sequence_time[0] = point.gps_time;
    }

    Point14 last;
    uint16_t intensity_by_pulse[8] = {};
    MedianOfFive recent_dx[12];
    MedianOfFive recent_dy[12];
    int32_t height_at_level[8] = {};

    LazySymbolModels<8> changed_fields{128, Decoding};
    SymbolModel scanner_channel{3, Decoding};
    LazySymbolModels<16> number_of_returns{16, Decoding};
    LazySymbolModels<16> return_number{16, Decoding};
    SymbolModel return_number_same_time{13, Decoding};
    Integers dx{32, 2};
    Integers dy{32, 22};
    Integers z{32, 20};
    LazySymbolModels<64> classification{256, Decoding};
    LazySymbolModels<64> flags{64, Decoding};
    Integers intensity{16, 4};
    Integers scan_angle{16, 2};
    LazySymbolModels<64> user_data{256, Decoding};
    Integers point_source{16};

    // GPS times form up to four interleaved sequences (e.g. several scanners sharing
    // a channel); each remembers its last time and last difference.
    SymbolModel ratio_model{ratio_symbols, Decoding};
    SymbolModel after_zero_step{5, Decoding};
    Integers time_step{32, 9};
    uint64_t sequence_time[4] = {0, 0, 0, 0};
    int32_t last_step[4] = {0, 0, 0, 0};
    int32_t extreme_run[4] = {0, 0, 0, 0};
    uint32_t current_sequence = 0;
    uint32_t newest_sequence = 0;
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
