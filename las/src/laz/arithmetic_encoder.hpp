#pragma once
// The LAZ arithmetic encoder. It writes into its own growing buffer, so a carry
// can always reach back to any byte already produced. The buffer may start with
// bytes that precede the stream (a chunk's raw first record), so the finished chunk
// needs no further copy; a carry never reaches into those.
//
// The buffer is kept larger than what was written, and bytes go through a plain
// write pointer: a coded value checks the room once, not once per byte.
//
// Whether a coded symbol or bit ends with one byte shifted out is as unpredictable
// as the data (about every other symbol), so that step is taken without a branch:
// the top byte is always stored and the write pointer moves by 0 or 1. Only a second
// byte, which a symbol rarely needs, takes the loop.
#include <algorithm>
#include <bit>
#include <cstring>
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
        : out_(std::move(prefix)), stream_start_(out_.size()) {
        const size_t end = out_.size();
        out_.resize(end + std::max(expected_bytes, room_to_keep));
        point_into_room(end);
    }

    // The write position points into the buffer, so a copy would write into the
    // original's bytes; a move leaves the source empty.
    ArithmeticEncoder(const ArithmeticEncoder&) = delete;
    ArithmeticEncoder& operator=(const ArithmeticEncoder&) = delete;
    ArithmeticEncoder(ArithmeticEncoder&& other) noexcept { *this = std::move(other); }
    ArithmeticEncoder& operator=(ArithmeticEncoder&& other) noexcept {
        if (this != &other) {
            const size_t end = other.end();
            out_ = std::exchange(other.out_, {});
            stream_start_ = std::exchange(other.stream_start_, 0);
            base_ = std::exchange(other.base_, 0);
            length_ = std::exchange(other.length_, coder::full_interval);
            other.next_ = other.room_end_ = nullptr;
            point_into_room(end);
        }
        return *this;
    }

    // The two steps of nearly every coded value are always inlined into the item
    // codecs: left to the compiler, they became calls, which measured slower.
    [[gnu::always_inline]] void encode_bit(BitModel& m, uint32_t bit) {
        uint32_t length = static_cast<uint32_t>(length_);
        const uint32_t zero_length = m.zero_share() * (length >> coder::bit_share_bits);
        const uint32_t old_base = static_cast<uint32_t>(base_);
        uint32_t base = old_base;
        if (bit == 0) {
            length = zero_length;
        } else {
            base += zero_length;
            length -= zero_length;
            if (old_base > base) [[unlikely]] propagate_carry();
        }
        settle(base, length);
        m.count(bit);
    }

    [[gnu::always_inline]] void encode_symbol(SymbolModel& m, uint32_t sym) {
        const uint32_t* lower = m.lower();
        const uint32_t old_base = static_cast<uint32_t>(base_);
        uint32_t length = static_cast<uint32_t>(length_);
        const uint32_t unit = length >> coder::symbol_share_bits;
        const uint32_t low = lower[sym] * unit;
        // The last symbol keeps what the truncation of `unit` left over at the top.
        const uint32_t high = sym == m.last_symbol() ? length : lower[sym + 1] * unit;
        uint32_t base = old_base + low;
        length = high - low;
        if (old_base > base) [[unlikely]] propagate_carry();
        settle(base, length);
        m.count(sym);
    }

    // The low `bits` bits (1..32) of `sym` raw, the low 16 first when there are more than 19.
    void write_bits(uint32_t bits, uint32_t sym) {
        if (bits > 19) {
            write_short(sym & 0xFFFFu);
            sym >>= 16;
            bits -= 16;
        }
        const uint32_t old_base = static_cast<uint32_t>(base_);
        const uint32_t length = static_cast<uint32_t>(length_) >> bits;
        const uint32_t base = old_base + sym * length;
        if (old_base > base) [[unlikely]] propagate_carry();
        settle_bytes(base, length);
    }

    void write_short(uint32_t sym) {
        const uint32_t old_base = static_cast<uint32_t>(base_);
        const uint32_t length = static_cast<uint32_t>(length_) >> 16;
        const uint32_t base = old_base + sym * length;
        if (old_base > base) propagate_carry();
        settle_bytes(base, length);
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
        const uint32_t old_base = static_cast<uint32_t>(base_);
        const bool another_byte = length_ > 2 * coder::renormalise_below;
        const uint32_t base = old_base + (another_byte ? coder::renormalise_below : coder::renormalise_below >> 1);
        const uint32_t length = another_byte ? coder::renormalise_below >> 1 : coder::renormalise_below >> 9;
        if (old_base > base) propagate_carry();
        settle_bytes(base, length);
        make_room();
        const size_t padding = another_byte ? 3 : 2;
        next_ = std::fill_n(next_, padding, uint8_t{0});
    }

    // The bytes written so far, the prefix included.
    std::span<const uint8_t> bytes() const noexcept { return {out_.data(), end()}; }
    std::vector<uint8_t> take() {
        out_.resize(end());
        stream_start_ = 0;
        next_ = room_end_ = nullptr;
        return std::exchange(out_, {});
    }

private:
    // A renormalisation writes at most three bytes (the interval's length is never
    // zero), the padding at the end of the stream three.
    static constexpr size_t room_to_keep = 8;

    size_t end() const noexcept { return out_.empty() ? 0 : static_cast<size_t>(next_ - out_.data()); }

    void point_into_room(size_t end) {
        next_ = out_.data() + end;
        room_end_ = out_.data() + out_.size();
    }

    void make_room() {
        if (room_end_ - next_ >= static_cast<ptrdiff_t>(room_to_keep)) return;
        const size_t written = end();
        out_.resize(std::max(2 * out_.size(), written + 4096));
        point_into_room(written);
    }

    void propagate_carry() {
        const uint8_t* const stream_start = out_.data() + stream_start_;
        for (uint8_t* byte = next_; byte > stream_start;) {
            --byte;
            if (*byte != 0xFF) {
                ++*byte;
                return;
            }
            *byte = 0;
        }
    }

    // Stores the interval after a symbol or bit, shifting out one byte without a
    // branch if it fell below the limit; the rare second byte goes through the loop.
    [[gnu::always_inline]] void settle(uint32_t base, uint32_t length) {
        if (room_end_ - next_ < static_cast<ptrdiff_t>(room_to_keep)) [[unlikely]] make_room();
        uint8_t* const at = next_;
        const uint32_t needs = length < coder::renormalise_below;
        const uint32_t shift = needs << 3;
        const uint8_t top = static_cast<uint8_t>(base >> 24);
        base <<= shift;
        length <<= shift;
        *at = top;
        base_ = base;
        length_ = length;
        next_ = at + needs;
        if (length < coder::renormalise_below) [[unlikely]] renormalise();
    }

    // After raw bits (and at the end of the stream), up to three bytes go out: one
    // per leading zero byte of the length. All four bytes of the base are stored and the write pointer moves by
    // that count, rather than a loop whose exit would be mispredicted.
    [[gnu::always_inline]] void settle_bytes(uint32_t base, uint32_t length) {
        if (room_end_ - next_ < static_cast<ptrdiff_t>(room_to_keep)) [[unlikely]] make_room();
        uint8_t* const at = next_;
        const uint32_t bytes_out = static_cast<uint32_t>(std::countl_zero(length)) >> 3;
        const uint32_t shift = bytes_out << 3;
        const uint32_t big_endian = __builtin_bswap32(base);
        std::memcpy(at, &big_endian, 4);
        base_ = base << shift;
        length_ = length << shift;
        next_ = at + bytes_out;
    }

    // The interval and the write position live in locals here: a byte store may
    // alias any member, so members would be reloaded after every byte written.
    void renormalise() {
        make_room();
        uint8_t* next = next_;
        uint32_t base = static_cast<uint32_t>(base_);
        uint32_t length = static_cast<uint32_t>(length_);
        do {
            *next++ = static_cast<uint8_t>(base >> 24);
            base <<= 8;
        } while ((length <<= 8) < coder::renormalise_below);
        base_ = base;
        length_ = length;
        next_ = next;
    }

    std::vector<uint8_t> out_;  // written up to next_; the rest is room
    uint8_t* next_ = nullptr;
    uint8_t* room_end_ = nullptr;
    size_t stream_start_ = 0;
    // 32-bit values held in wider members: the models' 32-bit count stores cannot
    // alias them, so the interval stays in registers from one coded value to the next.
    uint64_t base_ = 0;
    uint64_t length_ = coder::full_interval;
};

}  // namespace las::laz
