#include "laz/pointwise/pointwise_chunk.hpp"

#include <array>
#include <cstring>
#include <utility>
#include <variant>

#include "laz/arithmetic_decoder.hpp"
#include "laz/item_types.hpp"
#include "laz/laz_error.hpp"
#include "laz/pointwise/byte_v1.hpp"
#include "laz/pointwise/byte_v2.hpp"
#include "laz/pointwise/canonical_items.hpp"
#include "laz/pointwise/composite.hpp"
#include "laz/pointwise/gps_time_v1.hpp"
#include "laz/pointwise/gps_time_v2.hpp"
#include "laz/pointwise/point10_v1.hpp"
#include "laz/pointwise/point10_v2.hpp"
#include "laz/pointwise/rgb12_v1.hpp"
#include "laz/pointwise/rgb12_v2.hpp"
#include "laz/pointwise/wavepacket13.hpp"

namespace las::laz::pointwise {
namespace {

std::string format_label(const PointFormat& format) {
    const auto number = format.number();
    return number ? std::to_string(*number) : std::string("?");
}

// Fixed item sizes; 0 for the variable-size extra bytes.
uint32_t fixed_size(uint16_t type) {
    switch (type) {
        case item_type::point10: return 20;
        case item_type::gps_time: return 8;
        case item_type::rgb12: return 6;
        case item_type::wavepacket13: return 29;
        default: return 0;
    }
}

bool has_pointwise_codec(const LazItem& item) {
    switch (item.type) {
        case item_type::point10:
        case item_type::gps_time:
        case item_type::rgb12:
        case item_type::byte:
        // Wave packets code alike in both versions; writers label them either way.
        case item_type::wavepacket13: return item.version == 1 || item.version == 2;
        default: return false;
    }
}

// The item types of a record of `format`, in record order (extra bytes last).
std::vector<uint16_t> record_types(const PointFormat& format) {
    std::vector<uint16_t> types{item_type::point10};
    if (format.has_gps_time) types.push_back(item_type::gps_time);
    if (format.has_color) types.push_back(item_type::rgb12);
    if (format.has_waveform) types.push_back(item_type::wavepacket13);
    return types;
}

// ---- the per-point loops ------------------------------------------------------

constexpr uint64_t overrun_check_interval = 1024;

template <typename Codec>
Result<void> decode_rest(Codec& codec, std::span<const uint8_t> stream, uint64_t point_count, uint32_t record_length,
                         uint8_t* out) {
    ArithmeticDecoder dec(stream);
    dec.init();
    uint8_t* record = out + record_length;
    for (uint64_t i = 1; i < point_count; ++i, record += record_length) {
        codec.decode(dec, record);
        // A cut stream feeds zeros; stop early instead of decoding garbage to the end.
        if (i % overrun_check_interval == 0 && dec.overrun()) return fail(Error::eof());
    }
    if (dec.overrun()) return fail(Error::eof());
    return {};
}

template <bool Gps, bool Rgb, bool Wave, bool Bytes>
Result<void> decode_canonical(const DecodePlan& plan, std::span<const uint8_t> stream, uint64_t point_count,
                              uint8_t* out) {
    using Codec = canonical_t<Gps, Rgb, Wave, Bytes, Point10V2Decoder, GpsTimeV2Decoder, Rgb12V2Decoder,
                              WavePacket13Decoder, ByteV2Decoder>;
    uint32_t sizes[Codec::count];
    canonical_sizes<Gps, Rgb, Wave, Bytes>(plan.extra_bytes, sizes);
    Codec codec(out, sizes);
    return decode_rest(codec, stream, point_count, plan.record_length, out);
}

using DecodeFn = Result<void> (*)(const DecodePlan&, std::span<const uint8_t>, uint64_t, uint8_t*);

template <size_t... I>
constexpr std::array<DecodeFn, sizeof...(I)> decode_table(std::index_sequence<I...>) {
    return {&decode_canonical<(I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>...};
}
constexpr auto canonical_decoders = decode_table(std::make_index_sequence<16>{});

// Any other valid list (version 1 items, mixed versions, split extra bytes): one
// switch per item and point, still without allocation or virtual calls.
using AnyDecoder = std::variant<Point10V1Decoder, Point10V2Decoder, GpsTimeV1Decoder, GpsTimeV2Decoder,
                                Rgb12V1Decoder, Rgb12V2Decoder, ByteV1Decoder, ByteV2Decoder, WavePacket13Decoder>;

AnyDecoder make_any(const LazItem& item, const uint8_t* first) {
    const bool v1 = item.version == 1;
    switch (item.type) {
        case item_type::point10: return v1 ? AnyDecoder(Point10V1Decoder(first)) : AnyDecoder(Point10V2Decoder(first));
        case item_type::gps_time: return v1 ? AnyDecoder(GpsTimeV1Decoder(first)) : AnyDecoder(GpsTimeV2Decoder(first));
        case item_type::rgb12: return v1 ? AnyDecoder(Rgb12V1Decoder(first)) : AnyDecoder(Rgb12V2Decoder(first));
        case item_type::wavepacket13: return AnyDecoder(WavePacket13Decoder(first));
        default: return v1 ? AnyDecoder(ByteV1Decoder(first, item.size)) : AnyDecoder(ByteV2Decoder(first, item.size));
    }
}

class GenericCodec {
public:
    GenericCodec(const std::vector<LazItem>& items, const uint8_t* first) {
        items_.reserve(items.size());
        uint32_t offset = 0;
        for (const LazItem& item : items) {
            items_.push_back({offset, make_any(item, first + offset)});
            offset += item.size;
        }
    }
    void decode(ArithmeticDecoder& dec, uint8_t* record) {
        for (auto& [offset, item] : items_)
            std::visit([&](auto& d) { d.decode(dec, record + offset); }, item);
    }

private:
    struct Slot {
        uint32_t offset;
        AnyDecoder item;
    };
    std::vector<Slot> items_;
};

}  // namespace

Result<DecodePlan> plan_decoding(const std::vector<LazItem>& items, const PointFormat& format) {
    for (const LazItem& item : items) {
        if (!item_type::is_known(item.type)) return fail(unknown_item(item.type));
        if (!has_pointwise_codec(item)) return fail(unsupported_item_version(item.type, item.version));
    }
    // The items must lay out exactly the records of the format: the fixed items in
    // record order, then extra bytes in one or more byte items.
    const std::vector<uint16_t> expected = record_types(format);
    size_t i = 0;
    bool layout_ok = items.size() >= expected.size();
    for (; layout_ok && i < expected.size(); ++i)
        layout_ok = items[i].type == expected[i] && items[i].size == fixed_size(expected[i]);
    uint32_t extra = 0;
    for (; layout_ok && i < items.size(); ++i) {
        layout_ok = items[i].type == item_type::byte && items[i].size > 0;
        extra += items[i].size;
    }
    if (!layout_ok || format.is_extended || extra != format.extra_bytes || !format.number())
        return fail(unsupported_point_format(format_label(format)));

    DecodePlan plan;
    plan.record_length = format.record_length();
    plan.gps_time = format.has_gps_time;
    plan.rgb = format.has_color;
    plan.wave_packet = format.has_waveform;
    plan.extra_bytes = extra;
    bool canonical = items.size() == expected.size() + (extra ? 1 : 0);
    for (const LazItem& item : items)
        canonical = canonical && (item.version == 2 || item.type == item_type::wavepacket13);
    plan.kind = canonical ? DecodePlan::Kind::Canonical : DecodePlan::Kind::Generic;
    return plan;
}

Result<void> decode_chunk(const DecodePlan& plan, const std::vector<LazItem>& items, std::span<const uint8_t> chunk,
                          uint64_t point_count, std::span<uint8_t> out) {
    if (point_count == 0) return {};
    const uint32_t record_length = plan.record_length;
    if (out.size() / record_length < point_count) return fail(laszip_error("the output buffer is too small"));
    if (chunk.size() < record_length) return fail(Error::eof());
    std::memcpy(out.data(), chunk.data(), record_length);
    if (point_count == 1) return {};
    const auto stream = chunk.subspan(record_length);
    if (plan.kind == DecodePlan::Kind::Canonical) {
        const auto fn = canonical_decoders[variant_index(plan.gps_time, plan.rgb, plan.wave_packet, plan.extra_bytes != 0)];
        return fn(plan, stream, point_count, out.data());
    }
    GenericCodec codec(items, out.data());
    return decode_rest(codec, stream, point_count, record_length, out.data());
}

}  // namespace las::laz::pointwise
