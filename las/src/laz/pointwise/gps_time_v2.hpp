#pragma once
// GPS time items, version 2. Times are coded as 64-bit integer differences of their
// bit patterns. Up to four time sequences are tracked at once (interleaved
// scanners); a symbol gives the ratio of the new difference to the last one of the
// current sequence, a switch to another sequence, or a jump to a new one.
#include <cstdint>
#include <limits>
#include <type_traits>

#include "../arithmetic_decoder.hpp"
#include "../arithmetic_encoder.hpp"
#include "../integer_compressor.hpp"
#include "../models.hpp"
#include "record_bytes.hpp"

namespace las::laz::pointwise {

namespace gps {
inline constexpr int32_t multi_max = 500;
inline constexpr int32_t multi_minus = -10;
inline constexpr uint32_t multi_unchanged = multi_max - multi_minus + 1;  // 511
inline constexpr uint32_t multi_code_full = multi_max - multi_minus + 2;  // 512: a new sequence
inline constexpr uint32_t multi_total = multi_max - multi_minus + 6;      // 516: + 3 sequence switches

// Products of a multiplier and a difference wrap like the 32-bit arithmetic the
// format was defined with.
inline int32_t times(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int64_t plus(int64_t time, int32_t diff) {
    return static_cast<int64_t>(static_cast<uint64_t>(time) + static_cast<uint64_t>(static_cast<int64_t>(diff)));
}
}  // namespace gps

template <bool Decoding>
class GpsTimeV2Context {
protected:
    using Integers = std::conditional_t<Decoding, IntegerDecompressor, IntegerCompressor>;

    explicit GpsTimeV2Context(const uint8_t* first) { last_time_[0] = load<int64_t>(first); }

    // Counts extreme multipliers; after four in a row they become the new reference.
    void note_extreme(int32_t diff) {
        if (++multi_extreme_counter_[last_] > 3) {
            last_diff_[last_] = diff;
            multi_extreme_counter_[last_] = 0;
        }
    }

    uint32_t last_ = 0;
    uint32_t next_ = 0;
    int64_t last_time_[4] = {};
    int32_t last_diff_[4] = {};
    int32_t multi_extreme_counter_[4] = {};

    SymbolModel multi_{gps::multi_total, Decoding};
    SymbolModel zero_diff_{6, Decoding};
    Integers diff_{32, 9};
};

class GpsTimeV2Decoder : GpsTimeV2Context<true> {
public:
    static constexpr uint32_t size = 8;
    explicit GpsTimeV2Decoder(const uint8_t* first) : GpsTimeV2Context(first) {}

    void decode(ArithmeticDecoder& dec, uint8_t* out) {
        // A valid stream switches sequence at most once per point; the bound keeps a
        // corrupt one from spinning.
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (decode_step(dec)) break;
        }
        store(out, last_time_[last_]);
    }

private:
    // False when the symbol only switched to another sequence.
    bool decode_step(ArithmeticDecoder& dec) {
        using namespace gps;
        if (last_diff_[last_] == 0) {
            const uint32_t multi = dec.decode_symbol(zero_diff_);
            if (multi == 1) {
                last_diff_[last_] = diff_.decompress(dec, 0, 0);
                last_time_[last_] = plus(last_time_[last_], last_diff_[last_]);
                multi_extreme_counter_[last_] = 0;
            } else if (multi == 2) {
                start_sequence(dec);
            } else if (multi > 2) {
                last_ = (last_ + multi - 2) & 3;
                return false;
            }
            return true;
        }
        uint32_t multi = dec.decode_symbol(multi_);
        if (multi == 1) {
            last_time_[last_] = plus(last_time_[last_], diff_.decompress(dec, last_diff_[last_], 1));
            multi_extreme_counter_[last_] = 0;
        } else if (multi < multi_unchanged) {
            int32_t diff;
            if (multi == 0) {
                diff = diff_.decompress(dec, 0, 7);
                note_extreme(diff);
            } else if (multi < static_cast<uint32_t>(multi_max)) {
                diff = diff_.decompress(dec, times(static_cast<int32_t>(multi), last_diff_[last_]), multi < 10 ? 2 : 3);
            } else if (multi == static_cast<uint32_t>(multi_max)) {
                diff = diff_.decompress(dec, times(multi_max, last_diff_[last_]), 4);
                note_extreme(diff);
            } else {
                const int32_t negative = multi_max - static_cast<int32_t>(multi);
                if (negative > multi_minus) {
                    diff = diff_.decompress(dec, times(negative, last_diff_[last_]), 5);
                } else {
                    diff = diff_.decompress(dec, times(multi_minus, last_diff_[last_]), 6);
                    note_extreme(diff);
                }
            }
            last_time_[last_] = plus(last_time_[last_], diff);
        } else if (multi == multi_code_full) {
            start_sequence(dec);
        } else if (multi > multi_code_full) {
            last_ = (last_ + multi - multi_code_full) & 3;
            return false;
        }
        return true;
    }

    // The upper 32 bits predicted from the current sequence, the lower 32 raw.
    void start_sequence(ArithmeticDecoder& dec) {
        next_ = (next_ + 1) & 3;
        const int32_t high = diff_.decompress(dec, static_cast<int32_t>(static_cast<uint64_t>(last_time_[last_]) >> 32), 8);
        const uint64_t low = dec.read_int();
        last_time_[next_] = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
        last_ = next_;
        last_diff_[last_] = 0;
        multi_extreme_counter_[last_] = 0;
    }
};

class GpsTimeV2Encoder : GpsTimeV2Context<false> {
public:
    static constexpr uint32_t size = 8;
    explicit GpsTimeV2Encoder(const uint8_t* first) : GpsTimeV2Context(first) {}

    void encode(ArithmeticEncoder& enc, const uint8_t* in) {
        const int64_t time = load<int64_t>(in);
        // At most one switch: the sequence switched to always takes the time directly.
        while (!encode_step(enc, time)) {
        }
    }

private:
    static bool fits_32(int64_t diff) { return diff == static_cast<int64_t>(static_cast<int32_t>(diff)); }

    // A sequence other than the current one whose last time is within 32 bits, or 0.
    uint32_t other_sequence(int64_t time) const {
        for (uint32_t i = 1; i < 4; ++i) {
            const int64_t diff = static_cast<int64_t>(static_cast<uint64_t>(time) -
                                                      static_cast<uint64_t>(last_time_[(last_ + i) & 3]));
            if (fits_32(diff)) return i;
        }
        return 0;
    }

    bool encode_step(ArithmeticEncoder& enc, int64_t time) {
        using namespace gps;
        const int64_t diff64 = static_cast<int64_t>(static_cast<uint64_t>(time) - static_cast<uint64_t>(last_time_[last_]));
        if (last_diff_[last_] == 0) {
            if (diff64 == 0) {
                enc.encode_symbol(zero_diff_, 0);
                return true;
            }
            if (fits_32(diff64)) {
                const int32_t diff = static_cast<int32_t>(diff64);
                enc.encode_symbol(zero_diff_, 1);
                diff_.compress(enc, 0, diff, 0);
                last_diff_[last_] = diff;
                multi_extreme_counter_[last_] = 0;
            } else if (const uint32_t other = other_sequence(time)) {
                enc.encode_symbol(zero_diff_, other + 2);
                last_ = (last_ + other) & 3;
                return false;
            } else {
                enc.encode_symbol(zero_diff_, 2);
                start_sequence(enc, time);
            }
            last_time_[last_] = time;
            return true;
        }

        if (diff64 == 0) {
            enc.encode_symbol(multi_, multi_unchanged);
            return true;
        }
        if (fits_32(diff64)) {
            const int32_t diff = static_cast<int32_t>(diff64);
            const int32_t last_diff = last_diff_[last_];
            const float ratio = static_cast<float>(diff) / static_cast<float>(last_diff);
            const int32_t multi = quantize(ratio);
            if (multi == 1) {
                enc.encode_symbol(multi_, 1);
                diff_.compress(enc, last_diff, diff, 1);
                multi_extreme_counter_[last_] = 0;
            } else if (multi > 0) {
                if (multi < multi_max) {
                    enc.encode_symbol(multi_, static_cast<uint32_t>(multi));
                    diff_.compress(enc, times(multi, last_diff), diff, multi < 10 ? 2 : 3);
                } else {
                    enc.encode_symbol(multi_, static_cast<uint32_t>(multi_max));
                    diff_.compress(enc, times(multi_max, last_diff), diff, 4);
                    note_extreme(diff);
                }
            } else if (multi < 0) {
                if (multi > multi_minus) {
                    enc.encode_symbol(multi_, static_cast<uint32_t>(multi_max - multi));
                    diff_.compress(enc, times(multi, last_diff), diff, 5);
                } else {
                    enc.encode_symbol(multi_, static_cast<uint32_t>(multi_max - multi_minus));
                    diff_.compress(enc, times(multi_minus, last_diff), diff, 6);
                    note_extreme(diff);
                }
            } else {
                enc.encode_symbol(multi_, 0);
                diff_.compress(enc, 0, diff, 7);
                note_extreme(diff);
            }
        } else if (const uint32_t other = other_sequence(time)) {
            enc.encode_symbol(multi_, multi_code_full + other);
            last_ = (last_ + other) & 3;
            return false;
        } else {
            enc.encode_symbol(multi_, multi_code_full);
            start_sequence(enc, time);
        }
        last_time_[last_] = time;
        return true;
    }

    // Rounds half away from zero in single precision; ratios beyond the 32-bit range
    // saturate instead of wrapping.
    static int32_t quantize(float ratio) {
        const float rounded = ratio >= 0.0f ? ratio + 0.5f : ratio - 0.5f;
        if (!(rounded < 2147483648.0f)) return rounded != rounded ? 0 : std::numeric_limits<int32_t>::max();
        if (rounded < -2147483648.0f) return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(rounded);
    }

    void start_sequence(ArithmeticEncoder& enc, int64_t time) {
        diff_.compress(enc, static_cast<int32_t>(static_cast<uint64_t>(last_time_[last_]) >> 32),
                       static_cast<int32_t>(static_cast<uint64_t>(time) >> 32), 8);
        enc.write_int(static_cast<uint32_t>(static_cast<uint64_t>(time)));
        next_ = (next_ + 1) & 3;
        last_ = next_;
        last_diff_[last_] = 0;
        multi_extreme_counter_[last_] = 0;
    }
};

}  // namespace las::laz::pointwise
