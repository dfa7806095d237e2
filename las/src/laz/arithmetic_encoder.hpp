#pragma once
// The LAZ arithmetic encoder. It writes into its own growing buffer, so a carry
// can always reach back to any byte already produced. The buffer may start with
// bytes that precede the stream (a chunk's raw first record), so the finished chunk
// needs no further copy; a carry never reaches into those.
//
// The buffer is kept larger than what was written, with room for at least one
// renormalisation checked before it starts, so the bytes go out through a plain
// pointer rather than a capacity check each.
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

    // The interval held in locals across several coded symbols: read from the encoder
    // once and written back once. Kept in the encoder's members, it would be stored and
    // loaded again around every model update (a count's store may alias them), and
    // that round trip lies on the chain every symbol waits for. Its coding steps are
    // always inlined: one left out of line would need the locals' addresses, putting
    // them back in memory. While a Held lives, the stream is coded only through it.
    class Held {
    public:
        explicit Held(ArithmeticEncoder& enc) noexcept : enc_(enc), base_(enc.base_), length_(enc.length_) {}
        ~Held() {
            enc_.base_ = base_;
            enc_.length_ = length_;
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

        [[gnu::always_inline]] void encode_bit(BitModel& m, uint32_t bit) {
            const uint32_t zero_length = m.zero_share() * (length_ >> coder::bit_share_bits);
            if (bit == 0) {
                length_ = zero_length;
            } else {
                const uint32_t old_base = base_;
                base_ += zero_length;
                length_ -= zero_length;
                if (old_base > base_) enc_.propagate_carry();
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
            if (old_base > base_) enc_.propagate_carry();
            if (length_ < coder::renormalise_below) renormalise();
            m.count(sym);
        }

        // The low `bits` bits (1..32) of `sym` raw, the low 16 first when there are more than 19.
        [[gnu::always_inline]] void write_bits(uint32_t bits, uint32_t sym) {
            if (bits > 19) {
                write_short(sym & 0xFFFFu);
                sym >>= 16;
                bits -= 16;
            }
            const uint32_t old_base = base_;
            base_ += sym * (length_ >>= bits);
            if (old_base > base_) enc_.propagate_carry();
            if (length_ < coder::renormalise_below) renormalise();
        }

        [[gnu::always_inline]] void write_short(uint32_t sym) {
            const uint32_t old_base = base_;
            base_ += sym * (length_ >>= 16);
            if (old_base > base_) enc_.propagate_carry();
            renormalise();
        }

    private:
        friend class ArithmeticEncoder;
        [[gnu::always_inline]] void renormalise() {
            const Interval shifted = enc_.shift_out({base_, length_});
            base_ = shifted.base;
            length_ = shifted.length;
        }

        ArithmeticEncoder& enc_;
        uint32_t base_;
        uint32_t length_;
    };

    [[gnu::always_inline]] void encode_bit(BitModel& m, uint32_t bit) { Held(*this).encode_bit(m, bit); }
    [[gnu::always_inline]] void encode_symbol(SymbolModel& m, uint32_t sym) { Held(*this).encode_symbol(m, sym); }
    void write_bits(uint32_t bits, uint32_t sym) { Held(*this).write_bits(bits, sym); }
    void write_short(uint32_t sym) { Held(*this).write_short(sym); }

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
        bool another_byte = true;
        {
            Held held(*this);
            const uint32_t old_base = held.base_;
            if (held.length_ > 2 * coder::renormalise_below) {
                held.base_ += coder::renormalise_below;
                held.length_ = coder::renormalise_below >> 1;
            } else {
                held.base_ += coder::renormalise_below >> 1;
                held.length_ = coder::renormalise_below >> 9;
                another_byte = false;
            }
            if (old_base > held.base_) propagate_carry();
            held.renormalise();
        }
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
    // A renormalisation writes at most four bytes (the interval never shrinks to
    // nothing), the end of the stream three more.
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

    struct Interval {
        uint32_t base;
        uint32_t length;
    };

    // Writes out the top bytes of the base until the interval is long enough again.
    Interval shift_out(Interval interval) {
        make_room();
        uint8_t* const first = out_.data() + end_;
        uint8_t* next = first;
        do {
            *next++ = static_cast<uint8_t>(interval.base >> 24);
            interval.base <<= 8;
        } while ((interval.length <<= 8) < coder::renormalise_below);
        end_ += static_cast<size_t>(next - first);
        return interval;
    }

    std::vector<uint8_t> out_;  // written up to end_; the rest is room
    size_t stream_start_ = 0;
    size_t end_ = 0;
    uint32_t base_ = 0;
    uint32_t length_ = coder::full_interval;
};

}  // namespace las::laz
