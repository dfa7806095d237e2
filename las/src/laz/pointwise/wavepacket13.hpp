#pragma once
// Wave packet items (29 bytes: descriptor index, byte offset, packet size, return
// point location, x(t), y(t), z(t)), version 1. The offset is usually the previous
// one, or right behind the previous packet; anything else is coded as a difference or
// in full. The four floats are coded through their bit patterns.
#include <cstdint>
#include <type_traits>

#include "../arithmetic_decoder.hpp"
#include "../arithmetic_encoder.hpp"
#include "../integer_compressor.hpp"
#include "../models.hpp"
#include "record_bytes.hpp"

namespace las::laz::pointwise {

struct WavePacketFields {
    uint8_t index = 0;
    uint64_t offset = 0;
    uint32_t packet_size = 0;
    int32_t return_point = 0;  // the float fields as their bit patterns
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

    static WavePacketFields load(const uint8_t* p) {
        return {p[0],
                pointwise::load<uint64_t>(p + 1),
                pointwise::load<uint32_t>(p + 9),
                pointwise::load<int32_t>(p + 13),
                pointwise::load<int32_t>(p + 17),
                pointwise::load<int32_t>(p + 21),
                pointwise::load<int32_t>(p + 25)};
    }
    void store(uint8_t* p) const {
        p[0] = index;
        pointwise::store(p + 1, offset);
        pointwise::store(p + 9, packet_size);
        pointwise::store(p + 13, return_point);
        pointwise::store(p + 17, x);
        pointwise::store(p + 21, y);
        pointwise::store(p + 25, z);
    }
};

template <bool Decoding>
class WavePacket13Context {
protected:
    using Integers = std::conditional_t<Decoding, IntegerDecompressor, IntegerCompressor>;
    explicit WavePacket13Context(const uint8_t* first) : last_(WavePacketFields::load(first)) {}

    WavePacketFields last_;
    int32_t last_diff_32_ = 0;
    uint32_t sym_last_offset_diff_ = 0;

    SymbolModel packet_index_{256, Decoding};
    SymbolModel offset_diff_[4] = {SymbolModel(4, Decoding), SymbolModel(4, Decoding), SymbolModel(4, Decoding),
                                   SymbolModel(4, Decoding)};
    Integers offset_diff_ic_{32};
    Integers packet_size_{32};
    Integers return_point_{32};
    Integers xyz_{32, 3};
};

class WavePacket13Decoder : WavePacket13Context<true> {
public:
    static constexpr uint32_t size = 29;
    explicit WavePacket13Decoder(const uint8_t* first) : WavePacket13Context(first) {}

    void decode(ArithmeticDecoder& dec, uint8_t* out) {
        WavePacketFields p;
        p.index = static_cast<uint8_t>(dec.decode_symbol(packet_index_));
        sym_last_offset_diff_ = dec.decode_symbol(offset_diff_[sym_last_offset_diff_]);
        switch (sym_last_offset_diff_) {
            case 0: p.offset = last_.offset; break;
            case 1: p.offset = last_.offset + last_.packet_size; break;
            case 2:
                last_diff_32_ = offset_diff_ic_.decompress(dec, last_diff_32_);
                p.offset = last_.offset + static_cast<uint64_t>(static_cast<int64_t>(last_diff_32_));
                break;
            default: p.offset = dec.read_int64(); break;
        }
        p.packet_size = static_cast<uint32_t>(packet_size_.decompress(dec, static_cast<int32_t>(last_.packet_size)));
        p.return_point = return_point_.decompress(dec, last_.return_point);
        p.x = xyz_.decompress(dec, last_.x, 0);
        p.y = xyz_.decompress(dec, last_.y, 1);
        p.z = xyz_.decompress(dec, last_.z, 2);
        p.store(out);
        last_ = p;
    }
};

class WavePacket13Encoder : WavePacket13Context<false> {
public:
    static constexpr uint32_t size = 29;
    explicit WavePacket13Encoder(const uint8_t* first) : WavePacket13Context(first) {}

    void encode(ArithmeticEncoder& enc, const uint8_t* in) {
        const WavePacketFields p = WavePacketFields::load(in);
        enc.encode_symbol(packet_index_, p.index);
        const int64_t diff64 = static_cast<int64_t>(p.offset - last_.offset);
        const int32_t diff32 = static_cast<int32_t>(diff64);
        uint32_t sym;
        if (diff64 == static_cast<int64_t>(diff32)) {
            sym = diff32 == 0 ? 0u : (diff32 == static_cast<int32_t>(last_.packet_size) ? 1u : 2u);
        } else {
            sym = 3;
        }
        enc.encode_symbol(offset_diff_[sym_last_offset_diff_], sym);
        sym_last_offset_diff_ = sym;
        if (sym == 2) {
            offset_diff_ic_.compress(enc, last_diff_32_, diff32);
            last_diff_32_ = diff32;
        } else if (sym == 3) {
            enc.write_int64(p.offset);
        }
        packet_size_.compress(enc, static_cast<int32_t>(last_.packet_size), static_cast<int32_t>(p.packet_size));
        return_point_.compress(enc, last_.return_point, p.return_point);
        xyz_.compress(enc, last_.x, p.x, 0);
        xyz_.compress(enc, last_.y, p.y, 1);
        xyz_.compress(enc, last_.z, p.z, 2);
        last_ = p;
    }
};

}  // namespace las::laz::pointwise
