// The arithmetic coder, its models and the integer compressor: whatever the encoder
// writes, the decoder must read back exactly, including across model updates,
// carries and the raw-bit paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "../src/laz/arithmetic_decoder.hpp"
#include "../src/laz/arithmetic_encoder.hpp"
#include "../src/laz/correction_coder.hpp"
#include "../src/laz/median_of_five.hpp"
#include "../src/laz/models.hpp"

namespace las::laz {
namespace {

// One coded operation of a mixed stream, so one test covers interleaving.
enum class Op { Bit, Symbol, Bits, Short, Int, Int64 };

struct Step {
    Op op;
    uint32_t width;  // symbols of the model (Symbol) or raw bits (Bits)
    uint64_t value;
};

TEST(LazCoder, MixedStreamRoundTrips) {
    std::mt19937_64 rng(7);
    const uint32_t model_sizes[] = {2, 3, 16, 17, 64, 256, 516, 2048};
    std::vector<Step> steps;
    for (int i = 0; i < 200000; ++i) {
        const auto op = static_cast<Op>(rng() % 6);
        Step s{op, 0, 0};
        switch (op) {
            case Op::Bit: s.value = (rng() % 10) < 8 ? 0 : 1; break;  // skewed, so the model moves
            case Op::Symbol: {
                s.width = model_sizes[rng() % std::size(model_sizes)];
                // Mostly small symbols with rare large ones: distributions far from uniform.
                s.value = (rng() % 4 == 0) ? rng() % s.width : rng() % (1 + s.width / 8);
                break;
            }
            case Op::Bits: s.width = 1 + rng() % 32; s.value = rng() & ((uint64_t{1} << s.width) - 1); break;
            case Op::Short: s.value = rng() & 0xFFFF; break;
            case Op::Int: s.value = rng() & 0xFFFFFFFF; break;
            case Op::Int64: s.value = rng(); break;
        }
        steps.push_back(s);
    }

    auto models_for = [&](bool decoding) {
        std::vector<SymbolModel> models;
        for (uint32_t n : model_sizes) models.emplace_back(n, decoding);
        return models;
    };
    auto model_index = [&](uint32_t width) {
        for (size_t i = 0; i < std::size(model_sizes); ++i)
            if (model_sizes[i] == width) return i;
        return size_t{0};
    };

    ArithmeticEncoder enc;
    auto enc_models = models_for(false);
    BitModel enc_bit;
    for (const Step& s : steps) {
        switch (s.op) {
            case Op::Bit: enc.encode_bit(enc_bit, static_cast<uint32_t>(s.value)); break;
            case Op::Symbol: enc.encode_symbol(enc_models[model_index(s.width)], static_cast<uint32_t>(s.value)); break;
            case Op::Bits: enc.write_bits(s.width, static_cast<uint32_t>(s.value)); break;
            case Op::Short: enc.write_u16(static_cast<uint32_t>(s.value)); break;
            case Op::Int: enc.write_u32(static_cast<uint32_t>(s.value)); break;
            case Op::Int64: enc.write_u64(s.value); break;
        }
    }
    enc.done();
    const std::vector<uint8_t> bytes = enc.take();

    ArithmeticDecoder dec(bytes);
    dec.init();
    auto dec_models = models_for(true);
    BitModel dec_bit;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        uint64_t got = 0;
        switch (s.op) {
            case Op::Bit: got = dec.decode_bit(dec_bit); break;
            case Op::Symbol: got = dec.decode_symbol(dec_models[model_index(s.width)]); break;
            case Op::Bits: got = dec.read_bits(s.width); break;
            case Op::Short: got = dec.read_u16(); break;
            case Op::Int: got = dec.read_u32(); break;
            case Op::Int64: got = dec.read_u64(); break;
        }
        ASSERT_EQ(got, s.value) << "step " << i;
    }
    EXPECT_FALSE(dec.overrun());
    // The padding written by done() is exactly what the decoder's look-ahead consumes.
    EXPECT_EQ(dec.consumed(bytes), bytes.size());
}

// A stream whose base keeps reaching 0xFF.. bytes: forces carries through runs of 0xFF.
TEST(LazCoder, CarryPropagationRoundTrips) {
    ArithmeticEncoder enc;
    std::vector<uint32_t> values;
    for (int i = 0; i < 50000; ++i) values.push_back(i % 7 == 0 ? 0xFFFFu : 0xFFFEu + (i & 1));
    for (uint32_t v : values) enc.write_u16(v);
    enc.done();
    const auto bytes = enc.take();
    ArithmeticDecoder dec(bytes);
    dec.init();
    for (uint32_t v : values) ASSERT_EQ(dec.read_u16(), v);
    EXPECT_FALSE(dec.overrun());
}

TEST(LazCoder, EmptyStreamIsFourBytesAndTruncationIsReported) {
    ArithmeticEncoder enc;
    enc.done();
    EXPECT_EQ(enc.bytes().size(), 4u);

    // A cut stream must end in an overrun, never in a read outside the span.
    ArithmeticEncoder big;
    SymbolModel m(256, false);
    for (int i = 0; i < 10000; ++i) big.encode_symbol(m, static_cast<uint32_t>((i * 37) & 255));
    big.done();
    std::vector<uint8_t> cut(big.bytes().begin(), big.bytes().begin() + big.bytes().size() / 2);
    ArithmeticDecoder dec(cut);
    dec.init();
    SymbolModel dm(256, true);
    for (int i = 0; i < 10000; ++i) dec.decode_symbol(dm);
    EXPECT_TRUE(dec.overrun());
}

struct IntegerCase {
    uint32_t bits;
    uint32_t contexts;
};

class IntegerRoundTrip : public ::testing::TestWithParam<IntegerCase> {};

// Values and predictions from every magnitude class, so every k from 0 up to the
// full width occurs, plus the wrap-around corners of the value range.
TEST_P(IntegerRoundTrip, EveryCorrectionWidthRoundTrips) {
    const IntegerCase c = GetParam();
    const uint32_t width = c.bits == 0 || c.bits >= 32 ? 32 : c.bits;
    const uint64_t span = uint64_t{1} << width;
    std::mt19937_64 rng(c.bits * 131);
    struct Item {
        int32_t pred, real;
        uint32_t ctx;
    };
    std::vector<Item> items;
    auto in_range = [&](uint64_t v) -> int32_t {
        if (width == 32) return static_cast<int32_t>(static_cast<uint32_t>(v));
        return static_cast<int32_t>(v % span);
    };
    for (int i = 0; i < 60000; ++i) {
        const uint32_t k = rng() % (width + 1);
        const uint64_t pred = rng();
        const uint64_t delta = k == 0 ? rng() % 2 : (uint64_t{1} << (k - 1)) + rng() % (uint64_t{1} << (k - 1));
        const uint64_t real = (rng() & 1) ? pred + delta : pred - delta;
        items.push_back({in_range(pred), in_range(real), static_cast<uint32_t>(rng() % c.contexts)});
    }
    if (width == 32) {
        items.push_back({INT32_MAX, INT32_MIN, 0});
        items.push_back({INT32_MIN, INT32_MAX, 0});
        items.push_back({0, INT32_MIN, 0});
    }

    ArithmeticEncoder enc;
    CorrectionEncoder writer(c.bits, c.contexts);
    std::vector<uint32_t> ks;
    for (const Item& it : items) {
        writer.encode(enc, it.ctx, it.pred, it.real);
        ks.push_back(writer.last_class());
    }
    enc.done();
    const auto bytes = enc.take();

    ArithmeticDecoder dec(bytes);
    dec.init();
    CorrectionDecoder reader(c.bits, c.contexts);
    uint32_t max_k = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const int32_t got = reader.decode(dec, items[i].ctx, items[i].pred);
        ASSERT_EQ(got, items[i].real) << "item " << i;
        ASSERT_EQ(reader.last_class(), ks[i]) << "item " << i;
        max_k = std::max(max_k, reader.last_class());
    }
    EXPECT_FALSE(dec.overrun());
    EXPECT_GE(max_k, width - 1);
}

INSTANTIATE_TEST_SUITE_P(Widths, IntegerRoundTrip,
                         ::testing::Values(IntegerCase{8, 1}, IntegerCase{8, 6}, IntegerCase{16, 4},
                                           IntegerCase{16, 1}, IntegerCase{32, 20}, IntegerCase{32, 9},
                                           IntegerCase{0, 1}, IntegerCase{18, 3}));

// The coordinate predictor against the rule stated plainly: from the sorted window drop
// the end the rule names, insert the value. Narrow ranges make ties common (where
// the choice of end depends on equality); the extremes check the min/max merge.
TEST(LazCoder, MedianOfFiveFollowsTheAlternatingDropRule) {
    std::mt19937 rng(11);
    const std::pair<int32_t, int32_t> ranges[] = {{-2, 2}, {0, 1}, {-1000, 1000},
                                                  {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}};
    for (const auto& [low, high] : ranges) {
        std::uniform_int_distribution<int32_t> values(low, high);
        MedianOfFive median;
        std::array<int32_t, 5> window{};
        bool drop_top = true;
        for (int i = 0; i < 20000; ++i) {
            const int32_t v = values(rng);
            const int32_t before = window[2];
            // The old end falls out whatever the new value is.
            if (drop_top) window[4] = v; else window[0] = v;
            std::sort(window.begin(), window.end());
            drop_top = drop_top ? v < before : v <= before;
            median.push(v);
            ASSERT_EQ(median.median(), window[2]) << "range " << low << ".." << high << ", value " << i;
        }
    }
}

// The decoder's way from a scaled value back to its symbol against a plain search
// (the last symbol whose lower bound is at or below the value), over every value,
// for model sizes around the bucket rounding, after rebuilds from skewed counts that
// leave some symbols a single value and others whole runs of buckets.
TEST(LazCoder, SymbolOwnerMatchesAPlainSearch) {
    std::mt19937 rng(5);
    for (const uint32_t symbols : {2u, 3u, 5u, 17u, 33u, 255u, 256u, 515u, 2048u}) {
        SymbolModel model(symbols);
        std::geometric_distribution<uint32_t> skewed(symbols > 64 ? 0.02 : 0.3);
        for (int round = 0; round < 6; ++round) {
            const uint32_t* lower = model.lower();
            for (uint32_t v = 0; v <= coder::largest_scaled_value; ++v) {
                uint32_t expected = 0;
                while (expected + 1 < symbols && lower[expected + 1] <= v) ++expected;
                ASSERT_EQ(model.owner(v), expected) << symbols << " symbols, round " << round << ", value " << v;
            }
            for (int i = 0; i < 5000; ++i) model.count(std::min(skewed(rng), symbols - 1));
        }
    }
}

}  // namespace
}  // namespace las::laz
