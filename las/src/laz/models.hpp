#pragma once
// Adaptive probability models of the LAZ arithmetic coder. The encoder and the
// decoder must update a model in exactly the same way after every coded symbol,
// so both share these types; only the decoder needs a way from a scaled value back
// to its symbol.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace las::laz {

namespace coder {
inline constexpr uint32_t renormalise_below = 0x01000000u;  // renormalise below this interval length
inline constexpr uint32_t full_interval = 0xFFFFFFFFu;
inline constexpr uint32_t bit_share_bits = 13;     // bit model probabilities are 13-bit
inline constexpr uint32_t bit_total_limit = 1u << bit_share_bits;
inline constexpr uint32_t symbol_share_bits = 15;  // symbol distributions are 15-bit
inline constexpr uint32_t symbol_total_limit = 1u << symbol_share_bits;
// The largest value / (length >> 15) a decoder can meet: value < length always, and
// length >= 2^24 leaves the unit at least 2^9, so the quotient stays below 2^15 + 2^6.
// Values from 2^15 on fall in what the unit's truncation left at the top of the
// interval, which the last symbol owns.
inline constexpr uint32_t largest_scaled_value = symbol_total_limit + 63;
}  // namespace coder

// A binary model: the share of zeros among the bits seen, rescaled at a growing
// interval (4 bits, then a quarter more each time, at most 64).
class BitModel {
public:
    // The probability of a 0, scaled to `bit_share_bits` bits.
    uint32_t zero_share() const noexcept { return zero_share_; }

    // Called by the coders after each bit.
    [[gnu::always_inline]] void count(uint32_t bit) {
        if (bit == 0) ++zeros_;
        if (--until_rebuild_ == 0) rebuild();
    }

private:
    [[gnu::noinline]] void rebuild() {
        using namespace coder;
        total_ += rebuild_interval_;
        if (total_ > bit_total_limit) {
            total_ = (total_ + 1) >> 1;
            zeros_ = (zeros_ + 1) >> 1;
            if (zeros_ == total_) ++total_;
        }
        const uint32_t scale = 0x80000000u / total_;
        zero_share_ = (zeros_ * scale) >> (31 - bit_share_bits);
        rebuild_interval_ = std::min<uint32_t>((5 * rebuild_interval_) >> 2, 64);
        until_rebuild_ = rebuild_interval_;
    }

    uint32_t zeros_ = 1;
    uint32_t total_ = 2;
    uint32_t zero_share_ = 1u << (coder::bit_share_bits - 1);
    uint32_t until_rebuild_ = 4;
    uint32_t rebuild_interval_ = 4;
};

// A model over `symbols` symbols (2..2048). Symbol s owns the 15-bit interval
// [lower(s), lower(s + 1)), rebuilt from the counts at a growing interval.
//
// Decoding maps a scaled value v back to the symbol owning it. The 15-bit range is cut
// into buckets (at least one per symbol, a power of two, at least four);
// `bucket_owner_` holds the symbol owning each bucket's first value, and the owner of v
// is found by stepping up from its bucket's owner. Where the decoder is likely to land,
// wide symbols own whole buckets, so the step up rarely moves. Measured on this
// machine (single-thread decoding of format 3 and 7 scans and a format 1 tile), two
// buckets per symbol were no faster than one, and four were slower.
class SymbolModel {
public:
    explicit SymbolModel(uint32_t symbols, bool for_decoding = true) {
        // Every model of a size starts alike, so most are copied from one built once:
        // a copy is one allocation and a block copy, where building computes the bounds
        // and the bucket table anew (the small chunks of cloud-optimised files build
        // dozens of models each).
        if (const SymbolModel* fresh = fresh_model(symbols, for_decoding)) {
            copy_from(*fresh);
            return;
        }
        build(symbols, for_decoding);
    }

    SymbolModel(const SymbolModel& other) { copy_from(other); }
    SymbolModel& operator=(const SymbolModel& other) {
        if (this != &other) copy_from(other);
        return *this;
    }
    // A move hands over the block; the table pointers point into it, so they stay valid.
    SymbolModel(SymbolModel&&) noexcept = default;
    SymbolModel& operator=(SymbolModel&&) noexcept = default;
    ~SymbolModel() = default;

    uint32_t symbols() const noexcept { return last_symbol_ + 1; }
    uint32_t last_symbol() const noexcept { return last_symbol_; }

    // Lower bounds of the symbols' intervals, with the sentinel past the last one.
    const uint32_t* lower() const noexcept { return lower_; }

    // The symbol owning scaled value v (decoding models only), v at most
    // coder::largest_scaled_value. The bucket table covers every such value, so the
    // lookup needs no clamp on the decoder's chain from one symbol to the next.
    [[gnu::always_inline]] uint32_t owner(uint32_t v) const noexcept {
        assert(v <= coder::largest_scaled_value);
        uint32_t s = bucket_owner_[v >> bucket_shift_];
        const uint32_t* lower = lower_;
        while (lower[s + 1] <= v) ++s;
        return s;
    }

    // Called by the coders after each symbol. Always inlined, with the rare rebuild
    // kept out of line: left to the compiler, some item codecs called it.
    [[gnu::always_inline]] void count(uint32_t symbol) {
        ++counts_[symbol];
        if (--until_rebuild_ == 0) rebuild();
    }

private:
    struct Computed {};
    SymbolModel(uint32_t symbols, bool for_decoding, Computed) { build(symbols, for_decoding); }

    // The model every coder starts from for the sizes built lazily, per chunk and
    // context (powers of two up to 256 symbols), or null for other sizes.
    static const SymbolModel* fresh_model(uint32_t symbols, bool for_decoding) {
        constexpr uint32_t largest_log2 = 8;
        if (symbols < 2 || symbols > (1u << largest_log2) || !std::has_single_bit(symbols)) return nullptr;
        static const std::vector<SymbolModel> fresh = [] {
            std::vector<SymbolModel> models;
            models.reserve(2 * largest_log2);
            for (uint32_t log2 = 1; log2 <= largest_log2; ++log2) {
                models.push_back(SymbolModel(1u << log2, false, Computed{}));
                models.push_back(SymbolModel(1u << log2, true, Computed{}));
            }
            return models;
        }();
        return &fresh[2 * (std::bit_width(symbols) - 2) + (for_decoding ? 1 : 0)];
    }

    // The tables live in one block: the lower bounds (with the sentinel), the counts,
    // then, for decoding, the bucket owners. Bytes, so that a copy is one memcpy.
    void allocate(uint32_t symbols, uint32_t buckets) {
        bytes_ = (2 * size_t{symbols} + 1) * sizeof(uint32_t) + size_t{buckets} * sizeof(uint16_t);
        block_ = std::make_unique_for_overwrite<unsigned char[]>(bytes_);
        lower_ = reinterpret_cast<uint32_t*>(block_.get());
        counts_ = lower_ + symbols + 1;
        bucket_owner_ = buckets == 0 ? nullptr : reinterpret_cast<uint16_t*>(counts_ + symbols);
    }

    void copy_from(const SymbolModel& other) {
        allocate(other.symbols(), other.buckets_);
        std::memcpy(block_.get(), other.block_.get(), bytes_);
        buckets_ = other.buckets_;
        last_symbol_ = other.last_symbol_;
        until_rebuild_ = other.until_rebuild_;
        last_bucket_ = other.last_bucket_;
        bucket_shift_ = other.bucket_shift_;
        total_ = other.total_;
        rebuild_interval_ = other.rebuild_interval_;
    }

    void build(uint32_t symbols, bool for_decoding) {
        using namespace coder;
        last_symbol_ = symbols - 1;
        buckets_ = 0;
        if (for_decoding) {
            const uint32_t bucket_bits =
                std::min<uint32_t>(symbol_share_bits, std::max<uint32_t>(2, std::bit_width(symbols - 1)));
            bucket_shift_ = symbol_share_bits - bucket_bits;
            // One more bucket for the value 2^15 itself, and as many after it as the
            // values up to largest_scaled_value need, all owned by the last symbol.
            last_bucket_ = 1u << bucket_bits;
            buckets_ = std::max(last_bucket_, largest_scaled_value >> bucket_shift_) + 1;
        }
        allocate(symbols, buckets_);
        // Past the last symbol: larger than any scaled value, so the decoder's upward
        // step always stops at the last symbol.
        lower_[symbols] = UINT32_MAX;
        // Every symbol starts with a count of one.
        std::fill_n(counts_, symbols, 1u);
        total_ = symbols;
        refresh_bounds();
        until_rebuild_ = rebuild_interval_ = (symbols + 6) >> 1;
    }

    // Takes in the symbols counted since the last rebuild (halving all counts once
    // the total passes the limit) and schedules the next rebuild a quarter later.
    [[gnu::noinline]] void rebuild() {
        total_ += rebuild_interval_;
        if (total_ > coder::symbol_total_limit) {
            total_ = 0;
            for (uint32_t s = 0; s <= last_symbol_; ++s) {
                counts_[s] = (counts_[s] + 1) >> 1;
                total_ += counts_[s];
            }
        }
        refresh_bounds();
        const uint32_t longest_interval = (symbols() + 6) << 3;
        rebuild_interval_ = std::min((5 * rebuild_interval_) >> 2, longest_interval);
        until_rebuild_ = rebuild_interval_;
    }

    void refresh_bounds() {
        using namespace coder;
        const uint32_t n = symbols();
        const uint32_t scale = 0x80000000u / total_;
        const uint32_t* const counts = counts_;
        uint32_t* const lower = lower_;
        const auto bound_below = [scale](uint32_t sum) { return (scale * sum) >> (31 - symbol_share_bits); };
        if (buckets_ == 0) {
            uint32_t sum = 0;
            for (uint32_t s = 0; s < n; ++s) {
                lower[s] = bound_below(sum);
                sum += counts[s];
            }
            return;
        }
        // Symbol s owns the buckets whose first value lies in its interval: from the
        // first bucket starting at or above lower(s) to the first starting at or above
        // lower(s + 1), the last symbol the rest. So the owner of bucket b is the number
        // of symbols above the first whose interval starts at or before b's first value:
        // each such symbol marks the bucket it starts in (rounded up), and a running sum
        // over the buckets counts the marks. Both loops run a fixed number of times;
        // filling bucket runs symbol by symbol left the inner loop's exit to be
        // mispredicted about once per symbol. The marks are set as the bounds are
        // computed, in one pass over the symbols.
        const uint32_t round_up = (1u << bucket_shift_) - 1;
        uint16_t* const owner = bucket_owner_;
        const size_t buckets = last_bucket_ + 1;  // those up to the value 2^15
        std::fill(owner, owner + buckets, uint16_t{0});
        lower[0] = 0;
        uint32_t sum = counts[0];
        for (uint32_t s = 1; s < n; ++s) {
            const uint32_t bound = bound_below(sum);
            lower[s] = bound;
            // bound <= 2^15, so the mark lands at most on the extra last bucket.
            ++owner[(bound + round_up) >> bucket_shift_];
            sum += counts[s];
        }
        // The running sum four buckets at a time: multiplying four 16-bit lanes by
        // 0x0001000100010001 adds every lane into the lanes above it, and no sum
        // passes 2048, so none carries into its neighbour. The buckets but the extra
        // last one come in a multiple of four.
        static_assert(std::endian::native == std::endian::little, "bucket i is lane i from the low end");
        constexpr uint64_t every_lane = 0x0001000100010001u;
        uint64_t symbols_before = 0;
        const size_t runs = buckets - 1;
        for (size_t b = 0; b < runs; b += 4) {
            uint64_t marks;
            std::memcpy(&marks, owner + b, sizeof marks);
            const uint64_t sums = marks * every_lane + symbols_before * every_lane;
            std::memcpy(owner + b, &sums, sizeof sums);
            symbols_before = sums >> 48;
        }
        owner[runs] = static_cast<uint16_t>(symbols_before + owner[runs]);
        // The values past 2^15 belong to the last symbol.
        std::fill(owner + buckets, owner + buckets_, static_cast<uint16_t>(last_symbol_));
    }

    // What decoding a symbol touches comes first, so that it shares a cache line.
    uint32_t* lower_ = nullptr;
    uint16_t* bucket_owner_ = nullptr;
    uint32_t bucket_shift_ = 0;
    uint32_t last_bucket_ = 0;
    uint32_t last_symbol_ = 0;
    uint32_t until_rebuild_ = 0;
    uint32_t* counts_ = nullptr;
    uint32_t total_ = 0;
    uint32_t rebuild_interval_ = 0;
    uint32_t buckets_ = 0;  // 0 for an encoding model
    size_t bytes_ = 0;
    std::unique_ptr<unsigned char[]> block_;
};

}  // namespace las::laz
