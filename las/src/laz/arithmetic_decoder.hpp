#pragma once
// The LAZ arithmetic decoder over one span of bytes.
//
// Reading past the end of the span never touches memory outside it: the decoder
// then feeds zero bytes and remembers the overrun, which the caller turns into
// "failed to fill whole buffer" once the chunk is done. Each call consumes at most a
// few bytes, so a caller that decodes a bounded number of points always ends.
#include <cstddef>
#include <cstdint>
#include <span>

#include "models.hpp"

namespace las::laz {

class ArithmeticDecoder {
public:
    ArithmeticDecoder() = default;
    explicit ArithmeticDecoder(std::span<const uint8_t> bytes)
        : next_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    // Reads the four bytes that open every arithmetic-coded stream.
    void init() {
        length_ = coder::full_interval;
        value_ = 0;
        for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | next_byte();
        // A valid stream always starts below the full interval; clamping keeps a
        // corrupt one from indexing past the models' tables.
        if (value_ >= length_) value_ = length_ - 1;
    }

    // True once the decoder wanted more bytes than the span holds.
    bool overrun() const noexcept { return overrun_; }
    // Bytes consumed so far (the four opening bytes included).
    size_t consumed(std::span<const uint8_t> bytes) const noexcept {
        return static_cast<size_t>(next_ - bytes.data());
    }

    [[gnu::always_inline]] uint32_t decode_bit(BitModel& m) {
        const uint32_t zero_length = m.zero_share() * (length_ >> coder::bit_share_bits);
        const uint32_t bit = value_ < zero_length ? 0u : 1u;
        if (bit == 0) {
            length_ = zero_length;
        } else {
            value_ -= zero_length;
            length_ -= zero_length;
        }
        if (length_ < coder::renormalise_below) renormalise();
        m.count(bit);
        return bit;
    }

    [[gnu::always_inline]] uint32_t decode_symbol(SymbolModel& m) {
        const uint32_t unit = length_ >> coder::symbol_share_bits;
        const uint32_t sym = m.owner(value_ / unit);
        const uint32_t* lower = m.lower();
        const uint32_t low = lower[sym] * unit;
        // The last symbol keeps what the truncation of `unit` left over at the top.
        const uint32_t high = sym == m.last_symbol() ? length_ : lower[sym + 1] * unit;
        value_ -= low;
        length_ = high - low;
        if (length_ < coder::renormalise_below) renormalise();
        m.count(sym);
        return sym;
    }

    // `bits` raw bits (1..32), the low 16 first when there are more than 19.
    [[gnu::always_inline]] uint32_t read_bits(uint32_t bits) {
        if (bits > 19) {
            const uint32_t low = read_few_bits(16);
            return (read_few_bits(bits - 16) << 16) | low;
        }
        return read_few_bits(bits);
    }

    // Raw unsigned values of 16, 32 and 64 bits, in 16-bit pieces from the low end.
    uint32_t read_u16() { return read_bits(16); }
    uint32_t read_u32() {
        const uint32_t low = read_u16();
        return low | (read_u16() << 16);
    }
    uint64_t read_u64() {
        const uint64_t low = read_u32();
        return low | (uint64_t{read_u32()} << 32);
    }

private:
    // 1..19 raw bits in one step. Not recursive, so that a decoder held in a caller's
    // local variable can live in registers once everything is inlined; the coding
    // steps are always inlined for the same reason.
    [[gnu::always_inline]] uint32_t read_few_bits(uint32_t bits) {
        length_ >>= bits;
        const uint32_t sym = value_ / length_;
        value_ -= length_ * sym;
        if (length_ < coder::renormalise_below) renormalise();
        return sym;
    }

    [[gnu::always_inline]] uint32_t next_byte() {
        if (next_ == end_) {
            overrun_ = true;
            return 0;
        }
        return *next_++;
    }

    [[gnu::always_inline]] void renormalise() {
        do {
            value_ = (value_ << 8) | next_byte();
        } while ((length_ <<= 8) < coder::renormalise_below);
    }

    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint32_t value_ = 0;
    uint32_t length_ = coder::full_interval;
    bool overrun_ = false;
};

}  // namespace las::laz
