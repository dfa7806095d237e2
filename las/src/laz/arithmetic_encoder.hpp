#pragma once
// The LAZ arithmetic encoder. It writes into its own growing buffer, so a carry
// can always reach back to any byte already produced. The buffer may start with
// bytes that precede the stream (a chunk's raw first record), so the finished chunk
// needs no further copy; a carry never reaches into those.
//
// The buffer is kept larger than what was written, and bytes go through a plain
// write pointer: a coded value checks the room once, not once per byte.
//
// Two events of every coded value are as unpredictable as the data, so neither
// takes a branch:
// - how many bytes the interval shifts out (none for about every other symbol, one
//   for most of the rest, two now and then, three after raw bits): all four bytes of
//   the base are always stored and the write pointer moves by that count;
// - whether the base overflowed (a few in a hundred): the carry, 0 or 1, is always
//   added to the last byte written; only a carry out of a 0xFF byte takes the loop.
//   Before the first byte of the stream no carry can occur (the base and the
//   length together stay below 2^32 until the first shift), so the byte it is then
//   added to is the prefix's last one, or a hidden byte when there is no prefix.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "models.hpp"

namespace las::laz {

class ArithmeticEncoder {
public:
    ArithmeticEncoder() : ArithmeticEncoder({}, 0) {}
    // `prefix`: bytes the stream follows; `expected_bytes`: room to reserve for it.
    [[gnu::always_inline]] ArithmeticEncoder(std::vector<uint8_t> prefix, size_t expected_bytes)
        : hidden_(prefix.empty() ? 1 : 0), stream_start_(prefix.size() + hidden_) {
        // Growing the buffer zero-fills the hidden byte.
        prefix.resize(stream_start_ + std::max(expected_bytes, first_room));
        out_ = new std::vector<uint8_t>(std::move(prefix));
        point_into_room(stream_start_);
    }

    [[gnu::always_inline]] ~ArithmeticEncoder() { delete out_; }

    // The encoder stays where it was made, as its users' write positions do.
    ArithmeticEncoder(const ArithmeticEncoder&) = delete;
    ArithmeticEncoder& operator=(const ArithmeticEncoder&) = delete;

    // The two steps of nearly every coded value are always inlined into the item
    // codecs: left to the compiler, they became calls, which measured slower.
    [[gnu::always_inline]] void encode_bit(BitModel& m, uint32_t bit) {
        uint8_t* const at = room();
        uint32_t length = static_cast<uint32_t>(length_);
        const uint32_t zero_length = m.zero_share() * (length >> coder::bit_share_bits);
        const uint32_t old_base = static_cast<uint32_t>(base_);
        uint32_t base = old_base;
        if (bit == 0) {
            length = zero_length;
        } else {
            base += zero_length;
            length -= zero_length;
        }
        put(at, old_base > base, base, length);
        m.count(bit);
    }

    [[gnu::always_inline]] void encode_symbol(SymbolModel& m, uint32_t sym) {
        uint8_t* const at = room();
        const uint32_t* lower = m.lower();
        const uint32_t old_base = static_cast<uint32_t>(base_);
        const uint32_t length = static_cast<uint32_t>(length_);
        const uint32_t unit = length >> coder::symbol_share_bits;
        const uint32_t low = lower[sym] * unit;
        // The last symbol keeps what the truncation of `unit` left over at the top.
        const uint32_t high = sym == m.last_symbol() ? length : lower[sym + 1] * unit;
        const uint32_t base = old_base + low;
        put(at, old_base > base, base, high - low);
        m.count(sym);
    }

    // The low `bits` bits (1..32) of `sym` raw, the low 16 first when there are more than 19.
    [[gnu::always_inline]] void write_bits(uint32_t bits, uint32_t sym) {
        if (bits > 19) [[unlikely]] {
            write_raw(16, sym & 0xFFFFu);
            sym >>= 16;
            bits -= 16;
        }
        write_raw(bits, sym);
    }

    // Raw unsigned values of 16, 32 and 64 bits, in 16-bit pieces from the low end.
    void write_u16(uint32_t value) { write_raw(16, value); }
    void write_u32(uint32_t value) {
        write_u16(value & 0xFFFFu);
        write_u16(value >> 16);
    }
    void write_u64(uint64_t value) {
        write_u32(static_cast<uint32_t>(value));
        write_u32(static_cast<uint32_t>(value >> 32));
    }

    // Ends the stream: settles the interval and pads so that the decoder's four-byte
    // look-ahead stays inside the stream.
    // Always inlined, as take() is: an encoder that is a local variable then never has
    // its address taken, and lives in registers all through its loop.
    [[gnu::always_inline]] void done() {
        uint8_t* const at = room();
        const uint32_t old_base = static_cast<uint32_t>(base_);
        // A value 2^24 into a wide interval is pinned by one more byte, one 2^23 into a
        // narrow interval by two; the zero padding makes up the difference.
        const bool wide = length_ > 2 * coder::renormalise_below;
        const uint32_t base = old_base + (wide ? coder::renormalise_below : coder::renormalise_below >> 1);
        const uint32_t length = wide ? coder::renormalise_below >> 1 : coder::renormalise_below >> 9;
        put(at, old_base > base, base, length);
        const size_t padding = wide ? 3 : 2;
        next_ = std::fill_n(room(), padding, uint8_t{0});
    }

    // The bytes written so far, the prefix included.
    std::span<const uint8_t> bytes() const noexcept {
        return std::span<const uint8_t>(out_->data(), end()).subspan(hidden_);
    }
    // The same, taken out of the encoder, which is not used afterwards.
    [[gnu::always_inline]] std::vector<uint8_t> take() {
        out_->resize(end());
        if (hidden_ != 0) out_->erase(out_->begin());
        next_ = last_room_ = nullptr;
        return std::exchange(*out_, {});
    }

private:
    // A coded value stores four bytes, the padding at the end of the stream three.
    static constexpr size_t room_to_keep = 8;
    static constexpr size_t first_room = 4096;

    [[gnu::always_inline]] size_t end() const noexcept { return static_cast<size_t>(next_ - out_->data()); }

    [[gnu::always_inline]] void point_into_room(size_t end) {
        next_ = out_->data() + end;
        last_room_ = out_->data() + (out_->size() - room_to_keep);
    }

    // The write position, with room for what one coded value stores. It is read once
    // per coded value, before any byte is stored: a byte store may alias any member
    // of an encoder kept in memory, so a member read after one is read again.
    [[gnu::always_inline]] uint8_t* room() {
        if (next_ > last_room_) [[unlikely]] {
            const size_t written = end();
            grow(*out_, written);
            point_into_room(written);
        }
        return next_;
    }

    // Out of line and given the buffer rather than the encoder, whose address is
    // then never taken (see done()).
    [[gnu::noinline]] static void grow(std::vector<uint8_t>& out, size_t written) {
        out.resize(std::max(2 * out.size(), written + first_room));
    }

    [[gnu::always_inline]] void write_raw(uint32_t bits, uint32_t sym) {
        uint8_t* const at = room();
        const uint32_t old_base = static_cast<uint32_t>(base_);
        const uint32_t length = static_cast<uint32_t>(length_) >> bits;
        const uint32_t base = old_base + sym * length;
        put(at, old_base > base, base, length);
    }

    // Adds the carry of the new base into the bytes before `at`, the write position,
    // then stores the interval, shifting out one byte per leading zero byte of its
    // length: up to two after a symbol or bit (the length stays at least 2^9), up to
    // three after raw bits (it stays nonzero). All four bytes of the base are stored
    // and the write position moves by that count, rather than a loop whose exit would
    // be mispredicted.
    [[gnu::always_inline]] void put(uint8_t* at, uint32_t carry, uint32_t base, uint32_t length) {
        uint8_t* const last = at - 1;
        const uint32_t sum = *last + carry;
        *last = static_cast<uint8_t>(sum);
        if (sum > 0xFF) [[unlikely]] carry_past(last, out_->data() + stream_start_);
        assert(length != 0 && "a coded value leaves a nonempty interval");
        // The builtin rather than std::countl_zero: the length is never zero, and the
        // standard one pays a test for it.
        const auto shift = static_cast<uint32_t>(__builtin_clz(length)) & ~7u;
        static_assert(std::endian::native == std::endian::little, "the swapped base is stored top byte first");
        const uint32_t big_endian = __builtin_bswap32(base);
        std::memcpy(at, &big_endian, 4);
        base_ = base << shift;
        length_ = length << shift;
        next_ = at + (shift >> 3);
    }

    // A carry out of `byte` (now 0x00) goes on into the bytes before it, down to
    // `stream_start` at most.
    [[gnu::noinline]] static void carry_past(uint8_t* byte, const uint8_t* stream_start) {
        while (byte > stream_start) {
            --byte;
            if (*byte != 0xFF) {
                ++*byte;
                return;
            }
            *byte = 0;
        }
    }

    // Written up to next_; the rest is room. Owned through a plain pointer, so that
    // neither growing it nor releasing it takes a member's address (a unique_ptr's
    // destructor, left out of line, did).
    std::vector<uint8_t>* out_ = nullptr;
    uint8_t* next_ = nullptr;
    uint8_t* last_room_ = nullptr;  // the last write position with room for one coded value
    size_t hidden_;        // 1 when out_ opens with the hidden byte, else 0
    size_t stream_start_;  // the first byte a carry may reach
    // 32-bit values held in wider members: the models' 32-bit count stores cannot
    // alias them, so the interval stays in registers from one coded value to the next.
    uint64_t base_ = 0;
    uint64_t length_ = coder::full_interval;
};

}  // namespace las::laz
