#pragma once
// The layered wave packet item (29 bytes, one layer): descriptor index, byte offset
// of the waveform, its size, the return point location and the x/y/z slopes.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "laz/arithmetic_decoder.hpp"
#include "laz/arithmetic_encoder.hpp"
#include "laz/layered_channel_contexts.hpp"
#include "laz/integer_compressor.hpp"
#include "laz/models.hpp"

namespace las::laz {

namespace wavepacket14 {

inline constexpr size_t size = 29;

struct Packet {
    std::array<uint8_t, size> raw{};

    uint8_t index() const { return raw[0]; }
    uint64_t offset() const;
    uint32_t packet_size() const;
    // The four float fields (return point, x, y, z) as their bit patterns.
    int32_t word(size_t i) const;

    void set_offset(uint64_t value);
    void set_packet_size(uint32_t value);
    void set_word(size_t i, int32_t value);
};

template <bool Decoding>
struct Context {
    using Integers = std::conditional_t<Decoding, IntegerDecompressor, IntegerCompressor>;
    Context() = default;

    Packet last;
    // How the last offset in this context was coded, and its last coded difference.
    int32_t last_offset_diff = 0;
    uint32_t last_offset_kind = 0;  // 0 same offset, 1 right after the last packet, 2 coded, 3 raw
    SymbolModel packet_index{256, Decoding};
    SymbolModel offset_kind[4] = {SymbolModel{4, Decoding}, SymbolModel{4, Decoding}, SymbolModel{4, Decoding},
                                  SymbolModel{4, Decoding}};
    Integers offset_diff{32};
    Integers packet_size{32};
    Integers return_point{32};
    Integers xyz{32, 3};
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
