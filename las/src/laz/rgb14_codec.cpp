#include "laz/rgb14_codec.hpp"

#include "laz/layer_streams.hpp"

namespace las::laz {

using rgb14::Colour;

void Rgb14Decoder::init(const uint8_t* first, uint32_t context, std::span<const std::span<const uint8_t>> layers) {
    contexts_.init(context, Colour::unpack(first, nir_));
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
    Colour now = last;
    if (present_[0]) {
        colour::Reader reader(dec_[0]);
        now.rgb = colour::code_rgb(reader, models.rgb, last.rgb, last.rgb);
    }
    if (nir_ && present_[1]) {
        colour::Reader reader(dec_[1]);
        now.nir = colour::code_nir(reader, models.nir, last.nir, last.nir);
    }
    last = now;
    now.pack(out, nir_);
}

void Rgb14Encoder::init(const uint8_t* first, uint32_t context) {
    contexts_.init(context, Colour::unpack(first, nir_));
    changed_.fill(false);
}

void Rgb14Encoder::encode(const uint8_t* record, uint32_t context) {
    auto [models, last] = contexts_.switch_to(context);
    const Colour now = Colour::unpack(record, nir_);
    colour::Writer rgb_writer(enc_[0]);
    colour::code_rgb(rgb_writer, models.rgb, last.rgb, now.rgb);
    changed_[0] |= now.rgb != last.rgb;
    if (nir_) {
        colour::Writer nir_writer(enc_[1]);
        colour::code_nir(nir_writer, models.nir, last.nir, now.nir);
        changed_[1] |= now.nir != last.nir;
    }
    last = now;
}

void Rgb14Encoder::finish(std::vector<std::vector<uint8_t>>& layers) {
    append_layers(std::span<ArithmeticEncoder>(enc_).first(nir_ ? 2u : 1u), changed_, layers);
}

}  // namespace las::laz
