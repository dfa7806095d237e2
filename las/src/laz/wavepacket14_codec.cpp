#include "laz/wavepacket14_codec.hpp"

namespace las::laz {

using wavepacket::Fields;

void WavePacket14Decoder::init(const uint8_t* first, uint32_t context, std::span<const std::span<const uint8_t>> layers) {
    contexts_.init(context, Fields::load(first));
    present_ = !layers[0].empty();
    dec_ = ArithmeticDecoder(layers[0]);
    if (present_) dec_.init();
}

void WavePacket14Decoder::decode(uint8_t* out, uint32_t context) {
    auto [c, last] = contexts_.switch_to(context);
    if (present_) last = wavepacket::decode(dec_, c.models, last);
    last.store(out);
}

void WavePacket14Encoder::init(const uint8_t* first, uint32_t context) {
    contexts_.init(context, Fields::load(first));
    changed_ = false;
}

void WavePacket14Encoder::encode(const uint8_t* record, uint32_t context) {
    auto [c, last] = contexts_.switch_to(context);
    const Fields packet = Fields::load(record);
    changed_ |= packet != last;
    wavepacket::encode(enc_, c.models, last, packet);
    last = packet;
}

void WavePacket14Encoder::finish(std::vector<std::vector<uint8_t>>& layers) {
    if (changed_) {
        enc_.done();
        layers.push_back(enc_.take());
    } else {
        layers.emplace_back();
    }
}

}  // namespace las::laz
