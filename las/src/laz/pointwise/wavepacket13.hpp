#pragma once
// Wave packet items, version 1: the shared wave packet codec, each packet against the
// one before it.
#include <cstdint>

#include "../arithmetic_decoder.hpp"
#include "../arithmetic_encoder.hpp"
#include "../wavepacket_codec.hpp"

namespace las::laz::pointwise {

class WavePacket13Decoder {
public:
    static constexpr uint32_t size = wavepacket::size;
    explicit WavePacket13Decoder(const uint8_t* first) : previous_(wavepacket::Fields::load(first)) {}

    void decode(ArithmeticDecoder& dec, uint8_t* out) {
        previous_ = wavepacket::decode(dec, models_, previous_);
        previous_.store(out);
    }

private:
    wavepacket::Fields previous_;
    wavepacket::Models<true> models_;
};

class WavePacket13Encoder {
public:
    static constexpr uint32_t size = wavepacket::size;
    explicit WavePacket13Encoder(const uint8_t* first) : previous_(wavepacket::Fields::load(first)) {}

    void encode(ArithmeticEncoder& enc, const uint8_t* in) {
        const wavepacket::Fields packet = wavepacket::Fields::load(in);
        wavepacket::encode(enc, models_, previous_, packet);
        previous_ = packet;
    }

private:
    wavepacket::Fields previous_;
    wavepacket::Models<false> models_;
};

}  // namespace las::laz::pointwise
