#pragma once
// Colour (and NIR) coding of the layered RGB14 and RGBNIR14 items. Each 16-bit value is
// coded as its low and high byte; green and blue are predicted from red's change.
#include <cstdint>
#include <cstring>

#include "laz/arithmetic_decoder.hpp"
#include "laz/arithmetic_encoder.hpp"
#include "laz/models.hpp"

namespace las::laz::rgb14 {

struct Values {
    uint16_t v[4] = {0, 0, 0, 0};  // red, green, blue, NIR

    static Values unpack(const uint8_t* raw, bool nir) {
        Values out;
        std::memcpy(out.v, raw, nir ? 8 : 6);
        return out;
    }
    void pack(uint8_t* raw, bool nir) const { std::memcpy(raw, v, nir ? 8 : 6); }
};

template <bool Decoding>
struct Context {
    Context() = default;

    Values last;
    SymbolModel bytes_used{128, Decoding};
    SymbolModel diff[6] = {SymbolModel{256, Decoding}, SymbolModel{256, Decoding}, SymbolModel{256, Decoding},
                           SymbolModel{256, Decoding}, SymbolModel{256, Decoding}, SymbolModel{256, Decoding}};
    SymbolModel nir_bytes_used{4, Decoding};
    SymbolModel nir_diff[2] = {SymbolModel{256, Decoding}, SymbolModel{256, Decoding}};
};

constexpr int32_t fold(int32_t n) { return n < 0 ? n + 256 : (n > 255 ? n - 256 : n); }
constexpr int32_t clamp(int32_t n) { return n <= 0 ? 0 : (n >= 255 ? 255 : n); }
constexpr int32_t lo(uint16_t v) { return v & 0xFF; }
constexpr int32_t hi(uint16_t v) { return v >> 8; }

// Codes red, green and blue of `cur` against `last` with the models of `c`.
inline void encode_rgb(ArithmeticEncoder& enc, Context<false>& c, const Values& last, const Values& cur) {
    const uint16_t* l = last.v;
    const uint16_t* v = cur.v;
    uint32_t sym = (lo(l[0]) != lo(v[0]) ? 1u : 0u) | (hi(l[0]) != hi(v[0]) ? 2u : 0u) |
                   (lo(l[1]) != lo(v[1]) ? 4u : 0u) | (hi(l[1]) != hi(v[1]) ? 8u : 0u) |
                   (lo(l[2]) != lo(v[2]) ? 16u : 0u) | (hi(l[2]) != hi(v[2]) ? 32u : 0u);
    // Bit 6: the colour is not grey, so green and blue are coded too.
    if (lo(v[0]) != lo(v[1]) || lo(v[0]) != lo(v[2]) || hi(v[0]) != hi(v[1]) || hi(v[0]) != hi(v[2])) sym |= 64;
    enc.encode_symbol(c.bytes_used, sym);
    int32_t diff_l = 0;
    int32_t diff_h = 0;
    if (sym & 1) {
        diff_l = lo(v[0]) - lo(l[0]);
        enc.encode_symbol(c.diff[0], static_cast<uint32_t>(fold(diff_l)));
    }
    if (sym & 2) {
        diff_h = hi(v[0]) - hi(l[0]);
        enc.encode_symbol(c.diff[1], static_cast<uint32_t>(fold(diff_h)));
    }
    if (sym & 64) {
        if (sym & 4) {
            const int32_t corr = lo(v[1]) - clamp(diff_l + lo(l[1]));
            enc.encode_symbol(c.diff[2], static_cast<uint32_t>(fold(corr)));
        }
        if (sym & 16) {
            diff_l = (diff_l + lo(v[1]) - lo(l[1])) / 2;
            const int32_t corr = lo(v[2]) - clamp(diff_l + lo(l[2]));
            enc.encode_symbol(c.diff[4], static_cast<uint32_t>(fold(corr)));
        }
        if (sym & 8) {
            const int32_t corr = hi(v[1]) - clamp(diff_h + hi(l[1]));
            enc.encode_symbol(c.diff[3], static_cast<uint32_t>(fold(corr)));
        }
        if (sym & 32) {
            diff_h = (diff_h + hi(v[1]) - hi(l[1])) / 2;
            const int32_t corr = hi(v[2]) - clamp(diff_h + hi(l[2]));
            enc.encode_symbol(c.diff[5], static_cast<uint32_t>(fold(corr)));
        }
    }
}

inline void decode_rgb(ArithmeticDecoder& dec, Context<true>& c, const Values& last, Values& out) {
    const uint16_t* l = last.v;
    uint16_t* v = out.v;
    const uint32_t sym = dec.decode_symbol(c.bytes_used);
    auto next = [&](int model, int32_t pred) {
        return static_cast<uint16_t>(fold(static_cast<int32_t>(dec.decode_symbol(c.diff[model])) + pred) & 0xFF);
    };
    v[0] = static_cast<uint16_t>((sym & 1) ? next(0, lo(l[0])) : lo(l[0]));
    v[0] |= static_cast<uint16_t>(((sym & 2) ? next(1, hi(l[0])) : hi(l[0])) << 8);
    if (sym & 64) {
        int32_t diff = lo(v[0]) - lo(l[0]);
        v[1] = static_cast<uint16_t>((sym & 4) ? next(2, clamp(diff + lo(l[1]))) : lo(l[1]));
        if (sym & 16) {
            diff = (diff + lo(v[1]) - lo(l[1])) / 2;
            v[2] = next(4, clamp(diff + lo(l[2])));
        } else {
            v[2] = static_cast<uint16_t>(lo(l[2]));
        }
        diff = hi(v[0]) - hi(l[0]);
        v[1] |= static_cast<uint16_t>(((sym & 8) ? next(3, clamp(diff + hi(l[1]))) : hi(l[1])) << 8);
        if (sym & 32) {
            diff = (diff + hi(v[1]) - hi(l[1])) / 2;
            v[2] |= static_cast<uint16_t>(next(5, clamp(diff + hi(l[2]))) << 8);
        } else {
            v[2] |= static_cast<uint16_t>(hi(l[2]) << 8);
        }
    } else {
        v[1] = v[0];
        v[2] = v[0];
    }
}

inline void encode_nir(ArithmeticEncoder& enc, Context<false>& c, uint16_t last, uint16_t nir) {
    const uint32_t sym = (lo(last) != lo(nir) ? 1u : 0u) | (hi(last) != hi(nir) ? 2u : 0u);
    enc.encode_symbol(c.nir_bytes_used, sym);
    if (sym & 1) enc.encode_symbol(c.nir_diff[0], static_cast<uint32_t>(fold(lo(nir) - lo(last))));
    if (sym & 2) enc.encode_symbol(c.nir_diff[1], static_cast<uint32_t>(fold(hi(nir) - hi(last))));
}

inline uint16_t decode_nir(ArithmeticDecoder& dec, Context<true>& c, uint16_t last) {
    const uint32_t sym = dec.decode_symbol(c.nir_bytes_used);
    int32_t low = lo(last);
    int32_t high = hi(last);
    if (sym & 1) low = fold(static_cast<int32_t>(dec.decode_symbol(c.nir_diff[0])) + low) & 0xFF;
    if (sym & 2) high = fold(static_cast<int32_t>(dec.decode_symbol(c.nir_diff[1])) + high) & 0xFF;
    return static_cast<uint16_t>(low | (high << 8));
}

}  // namespace las::laz::rgb14
