#pragma once
// The colour codec shared by the pointwise RGB12 item (version 2) and the layered RGB14
// and RGBNIR14 items. A 16-bit channel is coded as two byte planes, low and high. An
// opening symbol tells which bytes differ from the last colour and whether the colour
// is grey (three equal channels); red's bytes are coded against red's last bytes,
// green's and blue's against their last bytes moved by red's change (blue by the mean
// of red's and green's), each clamped to a byte. The near-infrared channel of RGBNIR14
// codes its two bytes like red.
//
// One function serves both directions: it takes a Writer (which codes the given value
// and returns it) or a Reader (which decodes the value, ignoring the given one), so the
// encoder and the decoder walk through the very same steps.
#include <array>
#include <cstdint>

#include "laz/arithmetic_decoder.hpp"
#include "laz/arithmetic_encoder.hpp"
#include "laz/models.hpp"

namespace las::laz::colour {

using Rgb = std::array<uint16_t, 3>;  // red, green, blue

// The step models of one 16-bit channel, low plane first.
using PlaneSteps = std::array<SymbolModel, 2>;

template <bool Decoding>
PlaneSteps make_plane_steps() {
    return {SymbolModel(256, Decoding), SymbolModel(256, Decoding)};
}

template <bool Decoding>
struct RgbModels {
    // Bit 2c + plane: that byte of channel c changed; bit 6: the colour is not grey.
    SymbolModel changed_bytes{128, Decoding};
    std::array<PlaneSteps, 3> steps = {make_plane_steps<Decoding>(), make_plane_steps<Decoding>(),
                                                 make_plane_steps<Decoding>()};
};

template <bool Decoding>
struct NirModels {
    SymbolModel changed_bytes{4, Decoding};  // bit plane: that byte changed
    PlaneSteps steps = make_plane_steps<Decoding>();
};

// Codes a value of the stream; see the file comment. Always inlined: the colour steps
// run for every point, and a call per byte cost the encoder a tenth of its colour time.
class Writer {
public:
    explicit Writer(ArithmeticEncoder& out) : out_(out) {}
    [[gnu::always_inline]] uint32_t symbol(SymbolModel& model, uint32_t given) {
        out_.encode_symbol(model, given);
        return given;
    }
    // A byte as its step from `predicted`, modulo 256.
    [[gnu::always_inline]] uint32_t byte(SymbolModel& model, uint32_t predicted, uint32_t given) {
        out_.encode_symbol(model, (given - predicted) & 0xFFu);
        return given;
    }

private:
    ArithmeticEncoder& out_;
};

class Reader {
public:
    explicit Reader(ArithmeticDecoder& in) : in_(in) {}
    [[gnu::always_inline]] uint32_t symbol(SymbolModel& model, uint32_t /*given*/) { return in_.decode_symbol(model); }
    [[gnu::always_inline]] uint32_t byte(SymbolModel& model, uint32_t predicted, uint32_t /*given*/) {
        return (predicted + in_.decode_symbol(model)) & 0xFFu;
    }

private:
    ArithmeticDecoder& in_;
};

constexpr uint32_t plane_byte(uint16_t value, uint32_t plane) { return (value >> (8 * plane)) & 0xFFu; }

constexpr uint32_t clamp_byte(int32_t value) {
    return value <= 0 ? 0u : (value >= 255 ? 255u : static_cast<uint32_t>(value));
}

// Bit `plane` set where that byte of `now` differs from `last`.
constexpr uint32_t changed_planes(uint16_t last, uint16_t now) {
    const uint32_t differing = static_cast<uint32_t>(last ^ now);
    return ((differing & 0x00FFu) != 0 ? 1u : 0u) | ((differing & 0xFF00u) != 0 ? 2u : 0u);
}

constexpr uint32_t changed_rgb_bytes(const Rgb& last, const Rgb& now) {
    const bool grey = now[0] == now[1] && now[0] == now[2];
    return changed_planes(last[0], now[0]) | (changed_planes(last[1], now[1]) << 2) |
           (changed_planes(last[2], now[2]) << 4) | (grey ? 0u : 64u);
}

// A channel whose bytes are coded against its own last bytes; `planes` says which.
template <typename Io>
[[gnu::always_inline]] inline uint16_t code_channel(Io& io, uint32_t planes, PlaneSteps& steps, uint16_t last, uint16_t given) {
    const uint32_t low = plane_byte(last, 0);
    const uint32_t high = plane_byte(last, 1);
    const uint32_t new_low = planes & 1u ? io.byte(steps[0], low, plane_byte(given, 0)) : low;
    const uint32_t new_high = planes & 2u ? io.byte(steps[1], high, plane_byte(given, 1)) : high;
    return static_cast<uint16_t>(new_low | (new_high << 8));
}

// Byte `plane` of a channel whose prediction is its last byte moved by `change`,
// clamped: coded when `coded`, else the last byte.
template <typename Io>
[[gnu::always_inline]] inline uint32_t code_moved_byte(Io& io, bool coded, SymbolModel& step, uint16_t last, uint16_t given, uint32_t plane,
                         int32_t change) {
    const uint32_t before = plane_byte(last, plane);
    if (!coded) return before;
    return io.byte(step, clamp_byte(static_cast<int32_t>(before) + change), plane_byte(given, plane));
}

// The colour after `last`: `given` when writing, the decoded one when reading.
template <typename Io, bool Decoding>
[[gnu::always_inline]] inline Rgb code_rgb(Io& io, RgbModels<Decoding>& models, const Rgb& last, const Rgb& given) {
    const uint32_t changed = io.symbol(models.changed_bytes, changed_rgb_bytes(last, given));
    // The most common colour by far: the last one again, not grey.
    if (changed == 64u) return last;
    Rgb now{};
    now[0] = code_channel(io, changed & 3u, models.steps[0], last[0], given[0]);
    if ((changed & 64u) == 0) {
        now[1] = now[0];
        now[2] = now[0];
        return now;
    }
    for (uint32_t plane = 0; plane < 2; ++plane) {
        const auto red_change = static_cast<int32_t>(plane_byte(now[0], plane) - plane_byte(last[0], plane));

        const uint32_t green = code_moved_byte(io, (changed >> (2 + plane)) & 1u, models.steps[1][plane], last[1],
                                               given[1], plane, red_change);
        const int32_t mean_change = (red_change + static_cast<int32_t>(green - plane_byte(last[1], plane))) / 2;
        const uint32_t blue = code_moved_byte(io, (changed >> (4 + plane)) & 1u, models.steps[2][plane], last[2],
                                              given[2], plane, mean_change);
        now[1] = static_cast<uint16_t>(now[1] | (green << (8 * plane)));
        now[2] = static_cast<uint16_t>(now[2] | (blue << (8 * plane)));
    }
    return now;
}

template <typename Io, bool Decoding>
uint16_t code_nir(Io& io, NirModels<Decoding>& models, uint16_t last, uint16_t given) {
    const uint32_t planes = io.symbol(models.changed_bytes, changed_planes(last, given));
    return code_channel(io, planes, models.steps, last, given);
}

}  // namespace las::laz::colour
