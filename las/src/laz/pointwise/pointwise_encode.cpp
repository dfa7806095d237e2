// The encoding side of pointwise chunks. It has a translation unit of its own: the
// encoder's always-inlined coding steps grow its loops, and next to the decoding
// loops they changed what the compiler chose to inline there.
#include <array>
#include <utility>

#include "laz/arithmetic_encoder.hpp"
#include "laz/pointwise/byte_v2.hpp"
#include "laz/pointwise/canonical_items.hpp"
#include "laz/pointwise/composite.hpp"
#include "laz/pointwise/gps_time_v2.hpp"
#include "laz/pointwise/point10_v2.hpp"
#include "laz/pointwise/pointwise_chunk.hpp"
#include "laz/pointwise/rgb12_v2.hpp"
#include "laz/pointwise/wavepacket13.hpp"

namespace las::laz::pointwise {
namespace {

// The encoder is a local of the loop, and every step of the items' encoding is
// inlined into it: its interval and write position then stay in registers from one
// coded value to the next instead of going through memory.
template <bool Gps, bool Rgb, bool Wave, bool Bytes>
std::vector<uint8_t> encode_canonical(uint32_t extra_bytes, std::span<const uint8_t> records, uint32_t record_length) {
    using Codec = canonical_t<Gps, Rgb, Wave, Bytes, Point10V2Encoder, GpsTimeV2Encoder, Rgb12V2Encoder,
                              WavePacket13Encoder, ByteV2Encoder>;
    uint32_t sizes[Codec::count];
    canonical_sizes<Gps, Rgb, Wave, Bytes>(extra_bytes, sizes);
    Codec codec(records.data(), sizes);
    // Records compress to well under a third of their size (scans to about a
    // sixth), so reserving a third keeps the buffer from growing.
    ArithmeticEncoder enc(std::vector<uint8_t>(records.begin(), records.begin() + record_length),
                          records.size() / 3);
    for (size_t offset = record_length; offset < records.size(); offset += record_length)
        codec.encode(enc, records.data() + offset);
    enc.done();
    return enc.take();
}

using EncodeFn = std::vector<uint8_t> (*)(uint32_t, std::span<const uint8_t>, uint32_t);

template <size_t... I>
constexpr std::array<EncodeFn, sizeof...(I)> encode_table(std::index_sequence<I...>) {
    return {&encode_canonical<(I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>...};
}
constexpr auto canonical_encoders = encode_table(std::make_index_sequence<16>{});

}  // namespace

std::vector<uint8_t> encode_chunk(const PointFormat& format, std::span<const uint8_t> records) {
    const uint32_t record_length = format.record_length();
    if (records.size() < record_length) return {};
    const auto fn = canonical_encoders[variant_index(format.has_gps_time, format.has_color, format.has_waveform,
                                                     format.extra_bytes != 0)];
    return fn(format.extra_bytes, records.first(records.size() - records.size() % record_length), record_length);
}

}  // namespace las::laz::pointwise
