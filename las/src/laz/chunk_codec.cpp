// One chunk at a time: dispatch to the pointwise or the layered codec.
#include "las/laz/chunks.hpp"
#include "laz/item_types.hpp"
#include "laz/layered.hpp"
#include "laz/laz_error.hpp"
#include "laz/pointwise/pointwise_chunk.hpp"

namespace las::laz {

Result<ChunkDecoder> ChunkDecoder::create(const LaszipVlr& vlr, const PointFormat& format) {
    // Compressors above 3 are rejected as invalid, while 0 is recognised but refused as
    // unsupported.
    if (vlr.compressor > 3) return fail(invalid_compressor(vlr.compressor));
    if (vlr.compressor == 0) return fail(unsupported_compressor(0));
    for (const LazItem& item : vlr.items)
        if (!item_type::is_known(item.type)) return fail(unknown_item(item.type));
    // Compressor 3 is the layered one and decodes only extended point formats; the format's number
    // goes into the message when it has one.
    if (vlr.compressor == 3) {
        if (!format.is_extended) {
            const auto number = format.number();
            return fail(unsupported_point_format(number ? std::to_string(*number) : "?"));
        }
    }
    ChunkDecoder decoder;
    decoder.vlr_ = vlr;
    decoder.format_ = format;
    // Only the pointwise path needs a plan. It is built once here and shared by copies of the
    // decoder, while the layered path works from the items per chunk.
    if (vlr.compressor != 3) {
        auto plan = pointwise::plan_decoding(vlr.items, format);
        if (!plan) return fail(std::move(plan).error());
        decoder.pointwise_plan_ = std::make_shared<const pointwise::DecodePlan>(std::move(*plan));
    }
    return decoder;
}

// Dispatches on the compressor fixed at create, so pointwise_plan_ is always set whenever this
// path reads it.
Result<void> ChunkDecoder::decode(std::span<const uint8_t> chunk, uint64_t point_count, std::span<uint8_t> out) const {
    if (vlr_.compressor == 3) return decode_layered_chunk(vlr_.items, format_, chunk, point_count, out);
    return pointwise::decode_chunk(*pointwise_plan_, vlr_.items, chunk, point_count, out);
}

Result<std::unique_ptr<LayeredChunkDecoder>> ChunkDecoder::open_layered(std::span<const uint8_t> chunk) const {
    return LayeredChunkDecoder::open(vlr_.items, format_, chunk);
}

// Fills `decoder` in place rather than returning a new one.
Result<void> ChunkDecoder::open_layered(std::span<const uint8_t> chunk,
                                        std::unique_ptr<LayeredChunkDecoder>& decoder) const {
    return LayeredChunkDecoder::open(vlr_.items, format_, chunk, decoder);
}

Result<std::vector<uint8_t>> encode_chunk(const PointFormat& format, std::span<const uint8_t> records) {
    // Writing picks the codec from the format alone: extended formats get layered chunks, and the
    // rest get pointwise ones, which need a numbered format.
    if (format.is_extended) return encode_layered_chunk(format, records);
    if (!format.number()) return fail(unsupported_point_format("?"));
    return pointwise::encode_chunk(format, records);
}

}  // namespace las::laz
