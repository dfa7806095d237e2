#pragma once
// The GPS time codec shared by the pointwise GPS time item (version 2) and the layered
// Point14 item. Times are coded through the 64-bit integers of their bit patterns.
// Up to four sequences of times are followed at once (interleaved scanners), each
// with its last time and its step, the last difference that set the pace. A new time
// is one symbol and a correction:
// - when its sequence has a step, the symbol is the multiplier of that step nearest to
//   the difference (500 down to -10), and the difference is corrected from step times
//   multiplier;
// - when the step is still zero, the symbol says the difference follows and becomes
//   the step;
// - a difference beyond 32 bits switches to another sequence within reach of the time
//   (one symbol per distance 1..3 in the ring of four), or starts a new sequence whose
//   high half is corrected from the current one's and whose low half is raw.
// The pointwise item codes every point's time and so has a symbol for "the same time
// again"; the layered item codes a time only when it changed and has none.
#include <cstdint>
#include <type_traits>

#include "laz/arithmetic_decoder.hpp"
#include "laz/arithmetic_encoder.hpp"
#include "laz/correction_coder.hpp"
#include "laz/models.hpp"

namespace las::laz::gps {

inline constexpr uint32_t multiplier_symbols = 511;  // symbols 0..510

// What a multiplier symbol foretells of the difference.
struct Forecast {
    int32_t multiplier;  // of the sequence's step
    uint32_t context;    // of the correction
    // Multipliers at the ends of the range (and zero) say the step no longer fits;
    // four of them in a row make the last difference the new step.
    bool extreme;
};

constexpr Forecast forecast_of(uint32_t symbol) {
    if (symbol == 0) return {0, 7, true};
    if (symbol == 1) return {1, 1, false};
    if (symbol < 10) return {static_cast<int32_t>(symbol), 2, false};
    if (symbol < 500) return {static_cast<int32_t>(symbol), 3, false};
    if (symbol == 500) return {500, 4, true};
    if (symbol < 510) return {500 - static_cast<int32_t>(symbol), 5, false};
    return {-10, 6, true};
}

// The symbol of the multiplier nearest to difference / step (step != 0), rounded half
// away from zero in single precision as the format was defined.
inline uint32_t multiplier_symbol(int32_t difference, int32_t step) {
    const float ratio = static_cast<float>(difference) / static_cast<float>(step);
    const float rounded = ratio >= 0.0f ? ratio + 0.5f : ratio - 0.5f;
    if (rounded >= 500.0f) return 500;
    if (rounded <= -10.0f) return 510;
    const auto nearest = static_cast<int32_t>(rounded);
    return nearest >= 0 ? static_cast<uint32_t>(nearest) : static_cast<uint32_t>(500 - nearest);
}

inline int32_t wrapping_product(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

template <bool Decoding, bool CodesRepeats>
class TimeCodec {
public:
    // The first sequence starts at `time`.
    void start_at(uint64_t time) { sequences_[0].time = time; }

    uint64_t current() const noexcept { return sequences_[current_].time; }

    // Codes `time` (encoder only). Always inlined into the item encoders: fewer
    // instructions for the layered item, whose every changed time takes this path.
    [[gnu::always_inline]] void encode(ArithmeticEncoder& out, uint64_t time)
        requires(!Decoding)
    {
        // At most one switch: the sequence switched to is within 32 bits of the time.
        for (;;) {
            Sequence& s = sequences_[current_];
            const Symbols symbols = symbols_for(s);
            const auto wide = static_cast<int64_t>(time - s.time);
            const auto difference = static_cast<int32_t>(wide);
            if (CodesRepeats && wide == 0) {
                out.encode_symbol(*symbols.model, symbols.repeat);
                return;
            }
            if (wide == difference) {
                if (s.step == 0) {
                    out.encode_symbol(*symbols.model, symbols.first_step);
                    corrections_.encode(out, 0, 0, difference);
                    take_first_step(s, difference);
                } else {
                    const uint32_t symbol = multiplier_symbol(difference, s.step);
                    out.encode_symbol(*symbols.model, symbol);
                    const Forecast f = forecast_of(symbol);
                    corrections_.encode(out, f.context, wrapping_product(f.multiplier, s.step), difference);
                    follow(s, f, difference);
                }
                s.time = time;
                return;
            }
            const uint32_t distance = distance_to_reachable(time);
            out.encode_symbol(*symbols.model, symbols.new_sequence + distance);
            if (distance == 0) {
                corrections_.encode(out, 8, high_half(s.time), high_half(time));
                out.write_u32(static_cast<uint32_t>(time));
                open_sequence(time);
                return;
            }
            current_ = (current_ + distance) & 3;
        }
    }

    // Decodes the next time into current() (decoder only). False when the stream
    // switched sequences more often than a valid one can.
    bool decode(ArithmeticDecoder& in)
        requires Decoding
    {
        // A valid stream switches at most once per time; the bound keeps a corrupt one
        // from looping.
        for (int switches = 0; switches < 2; ++switches) {
            Sequence& s = sequences_[current_];
            const Symbols symbols = symbols_for(s);
            const uint32_t symbol = in.decode_symbol(*symbols.model);
            if (CodesRepeats && symbol == symbols.repeat) return true;
            if (s.step == 0 && symbol == symbols.first_step) {
                take_first_step(s, corrections_.decode(in, 0, 0));
                s.time += static_cast<uint64_t>(static_cast<int64_t>(s.step));
                return true;
            }
            if (s.step != 0 && symbol < multiplier_symbols) {
                const Forecast f = forecast_of(symbol);
                const int32_t difference = corrections_.decode(in, f.context, wrapping_product(f.multiplier, s.step));
                follow(s, f, difference);
                s.time += static_cast<uint64_t>(static_cast<int64_t>(difference));
                return true;
            }
            if (symbol == symbols.new_sequence) {
                const auto high = static_cast<uint32_t>(corrections_.decode(in, 8, high_half(s.time)));
                const uint32_t low = in.read_u32();
                open_sequence((uint64_t{high} << 32) | low);
                return true;
            }
            current_ = (current_ + symbol - symbols.new_sequence) & 3;
        }
        return false;
    }

private:
    struct Sequence {
        uint64_t time = 0;
        int32_t step = 0;
        int32_t extremes_in_a_row = 0;
    };

    // Where the symbols of the model in use lie: after a zero step the model starts
    // with them; otherwise they follow the multipliers.
    struct Symbols {
        SymbolModel* model;
        uint32_t repeat;        // when CodesRepeats
        uint32_t first_step;    // after a zero step only
        uint32_t new_sequence;  // + 1..3: switch to the sequence that far on
    };
    Symbols symbols_for(const Sequence& s) {
        constexpr uint32_t repeats = CodesRepeats ? 1 : 0;
        if (s.step == 0) return {&after_zero_step_, 0, repeats, repeats + 1};
        return {&multipliers_, multiplier_symbols, UINT32_MAX, multiplier_symbols + repeats};
    }

    static void take_first_step(Sequence& s, int32_t difference) {
        s.step = difference;
        s.extremes_in_a_row = 0;
    }

    static void follow(Sequence& s, const Forecast& f, int32_t difference) {
        if (f.multiplier == 1) {
            s.extremes_in_a_row = 0;
        } else if (f.extreme && ++s.extremes_in_a_row > 3) {
            s.step = difference;
            s.extremes_in_a_row = 0;
        }
    }

    // How far on in the ring lies a sequence whose time is within 32 bits of `time`;
    // 0 when none is.
    uint32_t distance_to_reachable(uint64_t time) const {
        for (uint32_t distance = 1; distance < 4; ++distance) {
            const auto wide = static_cast<int64_t>(time - sequences_[(current_ + distance) & 3].time);
            if (wide == static_cast<int32_t>(wide)) return distance;
        }
        return 0;
    }

    void open_sequence(uint64_t time) {
        newest_ = (newest_ + 1) & 3;
        current_ = newest_;
        sequences_[current_] = {time, 0, 0};
    }

    static int32_t high_half(uint64_t time) { return static_cast<int32_t>(time >> 32); }

    using Corrections = std::conditional_t<Decoding, CorrectionDecoder, CorrectionEncoder>;

    Sequence sequences_[4];
    uint32_t current_ = 0;
    uint32_t newest_ = 0;
    SymbolModel multipliers_{multiplier_symbols + (CodesRepeats ? 1 : 0) + 4, Decoding};
    SymbolModel after_zero_step_{(CodesRepeats ? 1 : 0) + 5, Decoding};
    Corrections corrections_{32, 9};
};

}  // namespace las::laz::gps
