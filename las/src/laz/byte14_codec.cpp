/*
 * Codes a record's extra bytes as differences modulo 256 to the last bytes of the current context,
 * each byte through its own arithmetic stream. init seeds the context with the first record's
 * bytes and must come before decode or encode. The encoder remembers which bytes ever changed, so
 * finish can leave unchanged layers empty. The decoder treats an empty layer as a byte that never
 * changes and repeats its last value.
 */
#include "laz/byte14_codec.hpp"

#include <algorithm>

#include "laz/layer_streams.hpp"

namespace las::laz {

void Byte14Decoder::init(const uint8_t* first, uint32_t context, std::span<const std::span<const uint8_t>> layers) {
    contexts_.init(context, std::vector<uint8_t>(first, first + count_));
    for (size_t i = 0; i < count_; ++i) {
        // An absent layer never gets init, so its decoder reads no bytes and cannot overrun.
        present_[i] = !layers[i].empty();
        dec_[i] = ArithmeticDecoder(layers[i]);
        if (present_[i]) dec_[i].init();
    }
}

bool Byte14Decoder::corrupt() const noexcept {
    for (size_t i = 0; i < count_; ++i)
        if (present_[i] && dec_[i].overrun()) return true;
    return false;
}

void Byte14Decoder::decode(uint8_t* out, uint32_t context) {
    auto [models, last] = contexts_.switch_to(context);
    for (size_t i = 0; i < count_; ++i) {
        if (present_[i]) last[i] = static_cast<uint8_t>(last[i] + dec_[i].decode_symbol(models.model(i)));
        out[i] = last[i];
    }
}

void Byte14Encoder::init(const uint8_t* first, uint32_t context) {
    contexts_.init(context, std::vector<uint8_t>(first, first + count_));
    std::fill(changed_.begin(), changed_.end(), 0);
}

void Byte14Encoder::encode(const uint8_t* record, uint32_t context) {
    auto [models, last] = contexts_.switch_to(context);
    for (size_t i = 0; i < count_; ++i) {
        // The difference wraps modulo 256: a byte of 3 after 250 codes as 9.
        const auto diff = static_cast<uint8_t>(record[i] - last[i]);
        enc_[i].encode_symbol(models.model(i), diff);
        changed_[i] |= diff != 0 ? 1 : 0;
        last[i] = record[i];
    }
}

void Byte14Encoder::finish(std::vector<std::vector<uint8_t>>& layers) {
    append_layers(std::span<ArithmeticEncoder>(enc_).first(count_), changed_, layers);
}

}  // namespace las::laz
