#pragma once
// The layered RGB14 item (6 bytes, one layer) and RGBNIR14 item (8 bytes, a colour
// layer and an NIR layer), versions 3 and 4 decoded, version 3 encoded.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "laz/arithmetic_decoder.hpp"
#include "laz/arithmetic_encoder.hpp"
#include "laz/layered_channel_contexts.hpp"
#include "laz/rgb14_context.hpp"

namespace las::laz {

class Rgb14Decoder {
public:
    explicit Rgb14Decoder(bool nir) : nir_(nir) {}
    size_t layer_count() const noexcept { return nir_ ? 2 : 1; }

    void init(const uint8_t* first, uint32_t context, std::span<const std::span<const uint8_t>> layers);
    void decode(uint8_t* out, uint32_t context);
    bool corrupt() const noexcept;

private:
    bool nir_;
    ChannelContexts<rgb14::Context<true>> contexts_;
    std::array<ArithmeticDecoder, 2> dec_;
    std::array<bool, 2> present_{};
};

class Rgb14Encoder {
public:
    explicit Rgb14Encoder(bool nir) : nir_(nir) {}

    void init(const uint8_t* first, uint32_t context);
    void encode(const uint8_t* record, uint32_t context);
    // Appends the colour layer (and the NIR layer); unchanged attributes stay empty.
    void finish(std::vector<std::vector<uint8_t>>& layers);

private:
    bool nir_;
    ChannelContexts<rgb14::Context<false>> contexts_;
    std::array<ArithmeticEncoder, 2> enc_;
    std::array<bool, 2> changed_{};
};

}  // namespace las::laz
