#pragma once
// Adaptive probability models of the LASzip arithmetic coder. The encoder and the
// decoder must update a model in exactly the same way after every coded symbol,
// so both share these types; only the decoder needs the lookup table.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace las::laz {

namespace coder_constants {
inline constexpr uint32_t min_length = 0x01000000u;  // renormalise below this interval length
inline constexpr uint32_t max_length = 0xFFFFFFFFu;
inline constexpr uint32_t bit_length_shift = 13;     // bit model probabilities are 13-bit
inline constexpr uint32_t bit_max_count = 1u << bit_length_shift;
inline constexpr uint32_t symbol_length_shift = 15;  // symbol distributions are 15-bit
inline constexpr uint32_t symbol_max_count = 1u << symbol_length_shift;
}  // namespace coder_constants

// A binary model: the probability of a 0, adapted at a growing interval.
struct BitModel {
    uint32_t bit_0_count = 1;
    uint32_t bit_count = 2;
    uint32_t bit_0_prob = 1u << (coder_constants::bit_length_shift - 1);
    uint32_t bits_until_update = 4;
    uint32_t update_cycle = 4;

    void update() {
        using namespace coder_constants;
        bit_count += update_cycle;
        if (bit_count > bit_max_count) {
            bit_count = (bit_count + 1) >> 1;
            bit_0_count = (bit_0_count + 1) >> 1;
            if (bit_0_count == bit_count) ++bit_count;
        }
        const uint32_t scale = 0x80000000u / bit_count;
        bit_0_prob = (bit_0_count * scale) >> (31 - bit_length_shift);
        update_cycle = (5 * update_cycle) >> 2;
        if (update_cycle > 64) update_cycle = 64;
        bits_until_update = update_cycle;
    }
};

// A model over `symbols` symbols (2..2048). The cumulative distribution is rebuilt
// at a growing interval; a decoding model also keeps a table that narrows the
// search for a symbol to a few entries when there are more than 16 symbols.
class SymbolModel {
public:
    explicit SymbolModel(uint32_t symbols, bool for_decoding = true) : symbols_(symbols) {
        using namespace coder_constants;
        last_symbol_ = symbols - 1;
        if (for_decoding && symbols > 16) {
            uint32_t table_bits = 3;
            while (symbols > (1u << (table_bits + 2))) ++table_bits;
            table_size_ = 1u << table_bits;
            table_shift_ = symbol_length_shift - table_bits;
        }
        // One block holds the distribution, the counts and the decoder table.
        storage_.assign(static_cast<size_t>(symbols) * 2 + (table_size_ ? table_size_ + 2 : 0), 0);
        rebind();
        for (uint32_t k = 0; k < symbols; ++k) counts_[k] = 1;
        update_cycle_ = symbols;
        update();
        symbols_until_update_ = update_cycle_ = (symbols + 6) >> 1;
    }

    SymbolModel(const SymbolModel& other) { *this = other; }
    SymbolModel& operator=(const SymbolModel& other) {
        if (this != &other) {
            symbols_ = other.symbols_;
            last_symbol_ = other.last_symbol_;
            table_size_ = other.table_size_;
            table_shift_ = other.table_shift_;
            total_count_ = other.total_count_;
            update_cycle_ = other.update_cycle_;
            symbols_until_update_ = other.symbols_until_update_;
            storage_ = other.storage_;
            rebind();
        }
        return *this;
    }
    SymbolModel(SymbolModel&& other) noexcept { *this = std::move(other); }
    SymbolModel& operator=(SymbolModel&& other) noexcept {
        if (this != &other) {
            symbols_ = other.symbols_;
            last_symbol_ = other.last_symbol_;
            table_size_ = other.table_size_;
            table_shift_ = other.table_shift_;
            total_count_ = other.total_count_;
            update_cycle_ = other.update_cycle_;
            symbols_until_update_ = other.symbols_until_update_;
            storage_ = std::move(other.storage_);
            rebind();
            other.distribution_ = other.counts_ = other.table_ = nullptr;
        }
        return *this;
    }

    uint32_t symbols() const noexcept { return symbols_; }

    // Called by the coders after each symbol.
    void count(uint32_t symbol) {
        ++counts_[symbol];
        if (--symbols_until_update_ == 0) update();
    }

    // The coders read these directly.
    const uint32_t* distribution() const noexcept { return distribution_; }
    const uint32_t* table() const noexcept { return table_; }
    uint32_t table_size() const noexcept { return table_size_; }
    uint32_t table_shift() const noexcept { return table_shift_; }
    uint32_t last_symbol() const noexcept { return last_symbol_; }

private:
    void rebind() {
        distribution_ = storage_.data();
        counts_ = distribution_ + symbols_;
        table_ = table_size_ ? counts_ + symbols_ : nullptr;
    }

    void update() {
        using namespace coder_constants;
        total_count_ += update_cycle_;
        if (total_count_ > symbol_max_count) {
            total_count_ = 0;
            for (uint32_t n = 0; n < symbols_; ++n) {
                counts_[n] = (counts_[n] + 1) >> 1;
                total_count_ += counts_[n];
            }
        }
        const uint32_t scale = 0x80000000u / total_count_;
        uint32_t sum = 0;
        if (table_size_ == 0) {
            for (uint32_t k = 0; k < symbols_; ++k) {
                distribution_[k] = (scale * sum) >> (31 - symbol_length_shift);
                sum += counts_[k];
            }
        } else {
            uint32_t s = 0;
            for (uint32_t k = 0; k < symbols_; ++k) {
                distribution_[k] = (scale * sum) >> (31 - symbol_length_shift);
                sum += counts_[k];
                const uint32_t w = distribution_[k] >> table_shift_;
                while (s < w) table_[++s] = k - 1;
            }
            table_[0] = 0;
            while (s <= table_size_) table_[++s] = symbols_ - 1;
        }
        update_cycle_ = (5 * update_cycle_) >> 2;
        const uint32_t max_cycle = (symbols_ + 6) << 3;
        if (update_cycle_ > max_cycle) update_cycle_ = max_cycle;
        symbols_until_update_ = update_cycle_;
    }

    uint32_t symbols_ = 0;
    uint32_t last_symbol_ = 0;
    uint32_t table_size_ = 0;
    uint32_t table_shift_ = 0;
    uint32_t total_count_ = 0;
    uint32_t update_cycle_ = 0;
    uint32_t symbols_until_update_ = 0;
    std::vector<uint32_t> storage_;
    uint32_t* distribution_ = nullptr;
    uint32_t* counts_ = nullptr;
    uint32_t* table_ = nullptr;
};

}  // namespace las::laz
