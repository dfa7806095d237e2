#pragma once
// The layered Byte14 item: a record's n extra bytes, each byte its own layer, coded as
// the difference to the same byte of the channel's last point.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "laz/arithmetic_decoder.hpp"
#include "laz/arithmetic_encoder.hpp"
#include "laz/layered_channel_contexts.hpp"
#include "laz/models.hpp"

namespace las::laz {

namespace byte14 {

template <bool Decoding>
struct Context {
    // Models come into being with the first byte they code: extra bytes that never
    // change (the common case) cost no model at all.
    explicit Context(const std::vector<uint8_t>& seed) : last(seed), models(seed.size()) {}

    SymbolModel& model(size_t i) {
        if (!models[i]) models[i].emplace(256, Decoding);
        return *models[i];
    }

    std::vector<uint8_t> last;
    std::vector<std::optional<SymbolModel>> models;
};

}  // namespace byte14

class Byte14Decoder {
public:
    explicit Byte14Decoder(size_t count) : count_(count), dec_(count), present_(count) {}
    size_t layer_count() const noexcept { return count_; }

    void init(const uint8_t* first, uint32_t context, std::span<const std::span<const uint8_t>> layers);
    void decode(uint8_t* out, uint32_t context);
    bool corrupt() const noexcept;

private:
    size_t count_;
    ChannelContexts<byte14::Context<true>> contexts_;
    std::vector<ArithmeticDecoder> dec_;
    std::vector<uint8_t> present_;
};

class Byte14Encoder {
public:
    explicit Byte14Encoder(size_t count) : count_(count), enc_(count), changed_(count) {}

    void init(const uint8_t* first, uint32_t context);
    void encode(const uint8_t* record, uint32_t context);
    // Appends one layer per byte; a byte that never changed leaves its layer empty.
    void finish(std::vector<std::vector<uint8_t>>& layers);

private:
    size_t count_;
    ChannelContexts<byte14::Context<false>> contexts_;
    std::vector<ArithmeticEncoder> enc_;
    std::vector<uint8_t> changed_;
};

}  // namespace las::laz
