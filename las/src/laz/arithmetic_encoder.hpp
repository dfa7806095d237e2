#pragma once
// The LAZ arithmetic encoder. It writes into its own growing buffer, so a carry
// can always reach back to any byte already produced. The buffer may start with
// bytes that precede the stream (a chunk's raw first record), so the finished chunk
// needs no further copy; a carry never reaches into those.
//
// The buffer is kept larger than what was written: each renormalisation makes sure
// of room for its bytes once, then writes them through a plain pointer rather than
// a capacity check each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "models.hpp"

namespace las::laz {

class ArithmeticEncoder {
public:
    ArithmeticEncoder() = default;
    // `prefix`: bytes the stream follows; `expected_bytes`: room to reserve for it.
    ArithmeticEncoder(std::vector<uint8_t> prefix, size_t expected_bytes)
        : out_(std::move(prefix)), stream_start_(out_.size()), end_(stream_start_) {
        out_.resize(stream_start_ + std::max(expected_bytes, room_to_keep));
    }

    // The two steps of nearly every coded value are always inlined into the item
    // codecs: left to the compiler, they became calls, which measured slower.
    [[gnu::always_inline]] void encode_bit(BitModel& m, uint32_t bit) {
        const uint32_t zero_length = m.zero_share() * (length_ >> coder::bit_share_bits);
        if (bit == 0) {
            length_ = zero_length;
        } else {
            const uint32_t old_base = base_;
            base_ += zero_length;
            length_ -= zero_length;
            if (old_base > base_) propagate_carry();
        }
        if (length_ < coder::renormalise_below) renormalise();
        m.count(bit);
    }

    [[gnu::always_inline]] void encode_symbol(SymbolModel& m, uint32_t sym) {
        const uint32_t* lower = m.lower();
        const uint32_t old_base = base_;
        const uint32_t unit = length_ >> coder::symbol_share_bits;
        const uint32_t low = lower[sym] * unit;
        // The last symbol keeps what the truncation of `unit` left over at the top.
        const uint32_t high = sym == m.last_symbol() ? length_ : lower[sym + 1] * unit;
        base_ += low;
        length_ = high - low;
        if (old_base > base_) propagate_carry();
        if (length_ < coder::renormalise_below) renormalise();
        m.count(sym);
    }

    // The low `bits` bits (1..32) of `sym` raw, the low 16 first when there are more than 19.
    void write_bits(uint32_t bits, uint32_t sym) {
        if (bits > 19) {
            write_short(sym & 0xFFFFu);
            sym >>= 16;
            bits -= 16;
        }
        const uint32_t old_base = base_;
        base_ += sym * (length_ >>= bits);
        if (old_base > base_) propagate_carry();
        if (length_ < coder::renormalise_below) renormalise();
    }

    void write_short(uint32_t sym) {
        const uint32_t old_base = base_;
        base_ += sym * (length_ >>= 16);
        if (old_base > base_) propagate_carry();
        renormalise();
    }

    void write_int(uint32_t sym) {
        write_short(sym & 0xFFFFu);
        write_short(sym >> 16);
    }

    void write_int64(uint64_t sym) {
        write_int(static_cast<uint32_t>(sym));
        write_int(static_cast<uint32_t>(sym >> 32));
    }

    // Ends the stream: settles the interval and pads so that the decoder's four-byte
    // look-ahead stays inside the stream.
    void done() {
        const uint32_t old_base = base_;
        bool another_byte = true;
        if (length_ > 2 * coder::renormalise_below) {
            base_ += coder::renormalise_below;
            length_ = coder::renormalise_below >> 1;
        } else {
            base_ += coder::renormalise_below >> 1;
            length_ = coder::renormalise_below >> 9;
            another_byte = false;
        }
        if (old_base > base_) propagate_carry();
        renormalise();
        make_room();
        const size_t padding = another_byte ? 3 : 2;
        std::fill_n(out_.data() + end_, padding, uint8_t{0});
        end_ += padding;
    }

    // The bytes written so far, the prefix included.
    std::span<const uint8_t> bytes() const noexcept { return {out_.data(), end_}; }
    std::vector<uint8_t> take() {
        out_.resize(end_);
        stream_start_ = end_ = 0;
        return std::exchange(out_, {});
    }

private:
    // A renormalisation writes at most three bytes (the interval's length is never
    // zero), the padding at the end of the stream three.
    static constexpr size_t room_to_keep = 8;

    void make_room() {
        if (out_.size() - end_ < room_to_keep) out_.resize(std::max(2 * out_.size(), end_ + 4096));
    }

    void propagate_carry() {
        for (size_t i = end_; i > stream_start_; --i) {
            uint8_t& byte = out_[i - 1];
            if (byte != 0xFF) {
                ++byte;
                return;
            }
            byte = 0;
        }
    }

    // The interval and the write position live in locals here: a byte store may
    // alias any member, so members would be reloaded after every byte written.
    void renormalise() {
        make_room();
        uint8_t* const first = out_.data() + end_;
        uint8_t* next = first;
        uint32_t base = base_;
        uint32_t length = length_;
        do {
            *next++ = static_cast<uint8_t>(base >> 24);
            base <<= 8;
        } while ((length <<= 8) < coder::renormalise_below);
        base_ = base;
        length_ = length;
        end_ += static_cast<size_t>(next - first);
    }

    std::vector<uint8_t> out_;  // written up to end_; the rest is room
    size_t stream_start_ = 0;
    size_t end_ = 0;
    uint32_t base_ = 0;
    uint32_t length_ = coder::full_interval;
};

}  // namespace las::laz
