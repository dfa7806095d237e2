#pragma once
// The wave packet codec shared by the pointwise item (version 1) and the layered one:
// 29 bytes of descriptor index, byte offset of the waveform, its size, the return
// point location and x(t), y(t), z(t). The offset is usually the previous one, or
// right behind the previous packet; anything else is coded as a step or in full. The
// four floats are coded through their bit patterns.
#include <cstdint>
#include <type_traits>

#include "byte_io.hpp"
#include "laz/arithmetic_decoder.hpp"
#include "laz/arithmetic_encoder.hpp"
#include "laz/correction_coder.hpp"
#include "laz/models.hpp"

namespace las::laz::wavepacket {

inline constexpr uint32_t size = 29;

struct Fields {
    uint8_t index = 0;
    uint64_t offset = 0;
    uint32_t packet_size = 0;
    int32_t return_point = 0;  // the float fields as their bit patterns
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

    static Fields load(const uint8_t* p) {
        return {p[0],
                bytes::load<uint64_t>(p + 1),
                bytes::load<uint32_t>(p + 9),
                bytes::load<int32_t>(p + 13),
                bytes::load<int32_t>(p + 17),
                bytes::load<int32_t>(p + 21),
                bytes::load<int32_t>(p + 25)};
    }
    void store(uint8_t* p) const {
        p[0] = index;
        bytes::store(p + 1, offset);
        bytes::store(p + 9, packet_size);
        bytes::store(p + 13, return_point);
        bytes::store(p + 17, x);
        bytes::store(p + 21, y);
        bytes::store(p + 25, z);
    }
    bool operator==(const Fields&) const = default;
};

// How a packet's offset relates to the previous packet's: the same offset, right
// behind it, a 32-bit step from it (coded against the previous such step), or
// anywhere (all 64 bits raw). The order is the order of the format's symbols.
enum class OffsetRule : uint32_t { same = 0, behind = 1, step = 2, anywhere = 3 };

// The models and the offset history; the previous packet is kept by the caller, since
// the layered item may take it from another channel.
template <bool Decoding>
struct Models {
    using Integers = std::conditional_t<Decoding, CorrectionDecoder, CorrectionEncoder>;

    int32_t previous_step = 0;
    OffsetRule previous_rule = OffsetRule::same;

    SymbolModel descriptor{256, Decoding};
    // The rule of a packet's offset, one model per rule of the previous packet.
    SymbolModel rule_after[4] = {SymbolModel(4, Decoding), SymbolModel(4, Decoding), SymbolModel(4, Decoding),
                                 SymbolModel(4, Decoding)};
    Integers offset_step{32, 1};
    Integers packet_size{32, 1};
    Integers return_point{32, 1};
    Integers location{32, 3};  // x(t), y(t), z(t) as contexts 0-2

    SymbolModel& rule_model() { return rule_after[static_cast<uint32_t>(previous_rule)]; }
};

inline Fields decode(ArithmeticDecoder& dec, Models<true>& m, const Fields& previous) {
    Fields p;
    p.index = static_cast<uint8_t>(dec.decode_symbol(m.descriptor));
    m.previous_rule = static_cast<OffsetRule>(dec.decode_symbol(m.rule_model()));
    switch (m.previous_rule) {
        case OffsetRule::same: p.offset = previous.offset; break;
        case OffsetRule::behind: p.offset = previous.offset + previous.packet_size; break;
        case OffsetRule::step:
            m.previous_step = m.offset_step.decode(dec, 0, m.previous_step);
            p.offset = previous.offset + static_cast<uint64_t>(static_cast<int64_t>(m.previous_step));
            break;
        case OffsetRule::anywhere: p.offset = dec.read_u64(); break;
    }
    p.packet_size = static_cast<uint32_t>(m.packet_size.decode(dec, 0, static_cast<int32_t>(previous.packet_size)));
    p.return_point = m.return_point.decode(dec, 0, previous.return_point);
    p.x = m.location.decode(dec, 0, previous.x);
    p.y = m.location.decode(dec, 1, previous.y);
    p.z = m.location.decode(dec, 2, previous.z);
    return p;
}

inline void encode(ArithmeticEncoder& enc, Models<false>& m, const Fields& previous, const Fields& p) {
    enc.encode_symbol(m.descriptor, p.index);
    const uint64_t distance = p.offset - previous.offset;
    const auto step = static_cast<int32_t>(distance);
    const bool step_fits = static_cast<int64_t>(distance) == static_cast<int64_t>(step);
    const OffsetRule rule = !step_fits                                           ? OffsetRule::anywhere
                            : step == 0                                          ? OffsetRule::same
                            : step == static_cast<int32_t>(previous.packet_size) ? OffsetRule::behind
                                                                                 : OffsetRule::step;
    enc.encode_symbol(m.rule_model(), static_cast<uint32_t>(rule));
    m.previous_rule = rule;
    if (rule == OffsetRule::step) {
        m.offset_step.encode(enc, 0, m.previous_step, step);
        m.previous_step = step;
    } else if (rule == OffsetRule::anywhere) {
        enc.write_u64(p.offset);
    }
    m.packet_size.encode(enc, 0, static_cast<int32_t>(previous.packet_size), static_cast<int32_t>(p.packet_size));
    m.return_point.encode(enc, 0, previous.return_point, p.return_point);
    m.location.encode(enc, 0, previous.x, p.x);
    m.location.encode(enc, 1, previous.y, p.y);
    m.location.encode(enc, 2, previous.z, p.z);
}

}  // namespace las::laz::wavepacket
