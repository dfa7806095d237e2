#include "laz/rgb14_codec.hpp"

#include "laz/layer_streams.hpp"

namespace las::laz {

using rgb14::Values;

void Rgb14Decoder::init(const uint8_t* first, uint32_t context, std::span<const std::span<const uint8_t>> layers) {
    contexts_.init(context, Values::unpack(first, nir_));
    for (size_t i = 0; i < layer_count(); ++i) {
        present_[i] = !layers[i].empty();
        dec_[i] = ArithmeticDecoder(layers[i]);
        if (present_[i]) dec_[i].init();
    }
}

bool Rgb14Decoder::corrupt() const noexcept {
    for (size_t i = 0; i < layer_count(); ++i)
        if (present_[i] && dec_[i].overrun()) return true;
    return false;
}

void Rgb14Decoder::decode(uint8_t* out, uint32_t context) {
    auto [models, last] = contexts_.switch_to(context);
    Values value = last;
    if (present_[0]) rgb14::decode_rgb(dec_[0], models, last, value);
    if (nir_ && present_[1]) value.v[3] = rgb14::decode_nir(dec_[1], models, last.v[3]);
    last = value;
    value.pack(out, nir_);
}

void Rgb14Encoder::init(const uint8_t* first, uint32_t context) {
    contexts_.init(context, Values::unpack(first, nir_));
    changed_.fill(false);
}

void Rgb14Encoder::encode(const uint8_t* record, uint32_t context) {
    auto [models, last] = contexts_.switch_to(context);
    const Values value = Values::unpack(record, nir_);
    rgb14::encode_rgb(enc_[0], models, last, value);
    changed_[0] |= value.v[0] != last.v[0] || value.v[1] != last.v[1] || value.v[2] != last.v[2];
    if (nir_) {
        rgb14::encode_nir(enc_[1], models, last.v[3], value.v[3]);
        changed_[1] |= value.v[3] != last.v[3];
    }
    last = value;
}

void Rgb14Encoder::finish(std::vector<std::vector<uint8_t>>& layers) {
    append_layers(std::span<ArithmeticEncoder>(enc_).first(nir_ ? 2u : 1u), changed_, layers);
}

}  // namespace las::laz
