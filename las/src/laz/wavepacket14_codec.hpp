#pragma once
// The layered wave packet item (29 bytes, one layer): the shared wave packet codec
// with one context per scanner channel.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "laz/arithmetic_decoder.hpp"
#include "laz/arithmetic_encoder.hpp"
#include "laz/layered_channel_contexts.hpp"
#include "laz/wavepacket_codec.hpp"

namespace las::laz {

namespace wavepacket14 {

// One channel's state: the shared codec's models and the last packet.
template <bool Decoding>
struct Context {
    Context() = default;

    wavepacket::Fields last;
    wavepacket::Models<Decoding> models;
};

}  // namespace wavepacket14

class WavePacket14Decoder {
public:
    static constexpr size_t layer_count = 1;

    void init(const uint8_t* first, uint32_t context, std::span<const std::span<const uint8_t>> layers);
    void decode(uint8_t* out, uint32_t context);
    bool corrupt() const noexcept { return present_ && dec_.overrun(); }

private:
    ChannelContexts<wavepacket14::Context<true>> contexts_;
    ArithmeticDecoder dec_;
    bool present_ = false;
};

class WavePacket14Encoder {
public:
    void init(const uint8_t* first, uint32_t context);
    void encode(const uint8_t* record, uint32_t context);
    void finish(std::vector<std::vector<uint8_t>>& layers);

private:
    ChannelContexts<wavepacket14::Context<false>> contexts_;
    ArithmeticEncoder enc_;
    bool changed_ = false;
};

}  // namespace las::laz
