// Layered chunks: every item codec owns its layers; Point14 hands the other items the
// context number they switch by.
#include "laz/layered.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "las/laz/laszip_vlr.hpp"
#include "laz/byte14_codec.hpp"
#include "laz/item_types.hpp"
#include "laz/laz_error.hpp"
#include "laz/layered_chunk.hpp"
#include "laz/point14_decoder.hpp"
#include "laz/point14_encoder.hpp"
#include "laz/rgb14_codec.hpp"
#include "laz/wavepacket14_codec.hpp"

namespace las::laz {

namespace {

// Where each item of a layered record lies and which layers it owns.
struct Layout {
    size_t record_length = 0;
    size_t layer_count = 0;
    struct Slot {
        bool present = false;
        size_t offset = 0;       // within the record
        size_t first_layer = 0;  // within the chunk's layers

        friend bool operator==(const Slot&, const Slot&) = default;
    };
    Slot point, rgb, wavepacket, bytes;
    bool nir = false;
    size_t byte_count = 0;

    friend bool operator==(const Layout&, const Layout&) = default;

    // Every layer the items have.
    LayerSet layers() const {
        LayerSet set = LayerSet::from_bits((1u << point14::layer_count) - 1);
        if (rgb.present) set = set.with(Layer::color);
        if (nir) set = set.with(Layer::nir);
        if (wavepacket.present) set = set.with(Layer::wave_packet);
        if (bytes.present) set = set.with(Layer::extra_bytes);
        return set;
    }
};

// The Point14 layers of `set`, as bits of point14::Layer.
uint32_t point14_bits(LayerSet set) {
    static_assert(static_cast<size_t>(Layer::gps_time) + 1 == point14::layer_count,
                  "the first layers follow the Point14 streams");
    return set.bits() & ((1u << point14::layer_count) - 1);
}

Result<Layout> plan_layout(const std::vector<LazItem>& items, const PointFormat& format) {
    Layout layout;
    for (const LazItem& item : items) {
        if (!item_type::is_known(item.type)) return fail(unknown_item(item.type));
        const bool layered = item.type >= item_type::point14 && item.type <= item_type::byte14;
        if (!layered || (item.version != 3 && item.version != 4))
            return fail(unsupported_item_version(item.type, item.version));
        Layout::Slot* slot = nullptr;
        size_t expected_size = item.size;
        size_t layers = 1;
        switch (item.type) {
            case item_type::point14:
                slot = &layout.point;
                expected_size = point14_size;
                layers = Point14Decoder::layer_count;
                break;
            case item_type::rgb14:
            case item_type::rgbnir14:
                slot = &layout.rgb;
                layout.nir = item.type == item_type::rgbnir14;
                expected_size = layout.nir ? 8 : 6;
                layers = layout.nir ? 2 : 1;
                break;
            case item_type::wavepacket14:
                slot = &layout.wavepacket;
                expected_size = wavepacket::size;
                break;
            default:
                slot = &layout.bytes;
                layout.byte_count = item.size;
                layers = item.size;
                break;
        }
        if (slot->present || item.size != expected_size || (slot != &layout.point && !layout.point.present))
            return fail(laszip_error("the items do not describe a record of " + to_string(format)));
        *slot = {true, layout.record_length, layout.layer_count};
        layout.record_length += item.size;
        layout.layer_count += layers;
    }
    if (!layout.point.present || layout.record_length != format.record_length())
        return fail(laszip_error("the items do not describe a record of " + to_string(format)));
    return layout;
}

// The decoders of one chunk, called directly (no virtual dispatch) for every point.
class ChunkPointDecoder {
public:
    explicit ChunkPointDecoder(const Layout& layout) : layout_(layout) {
        if (layout.rgb.present) rgb_.emplace(layout.nir);
        if (layout.wavepacket.present) wavepacket_.emplace();
        if (layout.bytes.present) bytes_.emplace(layout.byte_count);
    }

    void init(const uint8_t* first, std::span<const std::span<const uint8_t>> layers) {
        point_.init(first, layers.subspan(layout_.point.first_layer, Point14Decoder::layer_count));
        init_other_items(first, point_.item_context(), layers);
    }

    // The records after the first, `count` of them from `first_after`. Every item
    // reads only its own layers, so the point goes through the whole run first and
    // the other items follow with the context numbers it gave each record.
    void decode(uint8_t* first_after, size_t count) {
        const size_t stride = layout_.record_length;
        const bool other_items = rgb_ || wavepacket_ || bytes_;
        if (other_items) item_contexts_.resize(count);
        point_.decode(first_after + layout_.point.offset, stride, count, other_items ? item_contexts_.data() : nullptr);
        if (!other_items) return;
        uint8_t* out = first_after;
        for (size_t i = 0; i < count; ++i, out += stride) {
            const uint32_t context = item_contexts_[i];
            if (rgb_) rgb_->decode(out + layout_.rgb.offset, context);
            if (wavepacket_) wavepacket_->decode(out + layout_.wavepacket.offset, context);
            if (bytes_) bytes_->decode(out + layout_.bytes.offset, context);
        }
    }

    void init_positions(const uint8_t* first, std::span<const std::span<const uint8_t>> layers, uint32_t early) {
        layers_ = layers;
        point_.init_positions(first, layers.subspan(layout_.point.first_layer, Point14Decoder::layer_count), early);
    }

    // The records after the first, `count` of them from `first_after`.
    void decode_positions(uint8_t* first_after, Point14Decoder::Step* steps, size_t count) {
        point_.decode_positions(first_after + layout_.point.offset, layout_.record_length, steps, count);
    }

    bool positions_corrupt() const { return point_.positions_corrupt(); }

    // The other items switch contexts by the channel of the first point, then by the
    // channel switches the positions recorded.
    void begin_rest(const uint8_t* first) {
        point_.begin_rest(first + layout_.point.offset);
        init_other_items(first, Point14::unpack(first + layout_.point.offset).scanner_channel, layers_);
    }

    // The records after the first, `count` of them from `first_after`: the point's
    // rest over the whole run, then the other items (each reads only its own layers).
    void decode_rest(uint8_t* first_after, const Point14Decoder::Step* steps, size_t count) {
        const size_t stride = layout_.record_length;
        point_.decode_rest(first_after + layout_.point.offset, stride, steps, count);
        if (!rgb_ && !wavepacket_ && !bytes_) return;
        uint8_t* out = first_after;
        for (size_t i = 0; i < count; ++i, out += stride) {
            const Point14Decoder::Step& step = steps[i];
            const uint32_t context = (step.changed & point14::changed_channel) ? step.channel : 0u;
            if (rgb_) rgb_->decode(out + layout_.rgb.offset, context);
            if (wavepacket_) wavepacket_->decode(out + layout_.wavepacket.offset, context);
            if (bytes_) bytes_->decode(out + layout_.bytes.offset, context);
        }
    }

    bool corrupt() const {
        return point_.corrupt() || (rgb_ && rgb_->corrupt()) || (wavepacket_ && wavepacket_->corrupt()) ||
               (bytes_ && bytes_->corrupt());
    }

private:
    // The items after the point, each on its own layers, starting in `context`.
    void init_other_items(const uint8_t* first, uint32_t context, std::span<const std::span<const uint8_t>> layers) {
        if (rgb_)
            rgb_->init(first + layout_.rgb.offset, context, layers.subspan(layout_.rgb.first_layer, rgb_->layer_count()));
        if (wavepacket_)
            wavepacket_->init(first + layout_.wavepacket.offset, context,
                              layers.subspan(layout_.wavepacket.first_layer, WavePacket14Decoder::layer_count));
        if (bytes_)
            bytes_->init(first + layout_.bytes.offset, context,
                         layers.subspan(layout_.bytes.first_layer, bytes_->layer_count()));
    }

    const Layout& layout_;
    std::span<const std::span<const uint8_t>> layers_;
    std::vector<uint8_t> item_contexts_;
    Point14Decoder point_;
    std::optional<Rgb14Decoder> rgb_;
    std::optional<WavePacket14Decoder> wavepacket_;
    std::optional<Byte14Decoder> bytes_;
};

// The encoders of one chunk, over the same layout as ChunkPointDecoder: the mirror of
// its init and decode, item by item.
class ChunkPointEncoder {
public:
    explicit ChunkPointEncoder(const Layout& layout) : layout_(layout) {
        if (layout.rgb.present) rgb_.emplace(layout.nir);
        if (layout.wavepacket.present) wavepacket_.emplace();
        if (layout.bytes.present) bytes_.emplace(layout.byte_count);
    }

    void init(const uint8_t* first) {
        point_.init(first + layout_.point.offset);
        const uint32_t context = point_.item_context();
        if (rgb_) rgb_->init(first + layout_.rgb.offset, context);
        if (wavepacket_) wavepacket_->init(first + layout_.wavepacket.offset, context);
        if (bytes_) bytes_->init(first + layout_.bytes.offset, context);
    }

    void encode(const uint8_t* record) {
        point_.encode(record + layout_.point.offset);
        const uint32_t context = point_.item_context();
        if (rgb_) rgb_->encode(record + layout_.rgb.offset, context);
        if (wavepacket_) wavepacket_->encode(record + layout_.wavepacket.offset, context);
        if (bytes_) bytes_->encode(record + layout_.bytes.offset, context);
    }

    // The layers in the order of the layout, the order the decoder takes them in.
    void finish(std::vector<std::vector<uint8_t>>& layers) {
        point_.finish(layers);
        if (rgb_) rgb_->finish(layers);
        if (wavepacket_) wavepacket_->finish(layers);
        if (bytes_) bytes_->finish(layers);
    }

private:
    const Layout& layout_;
    Point14Encoder point_;
    std::optional<Rgb14Encoder> rgb_;
    std::optional<WavePacket14Encoder> wavepacket_;
    std::optional<Byte14Encoder> bytes_;
};

}  // namespace

Result<void> decode_layered_chunk(const std::vector<LazItem>& items, const PointFormat& format,
                                  std::span<const uint8_t> chunk, uint64_t point_count, std::span<uint8_t> out) {
    auto layout = plan_layout(items, format);
    if (!layout) return fail(std::move(layout).error());
    const size_t record_length = layout->record_length;
    if (point_count == 0) return {};
    if (out.size() / record_length < point_count) return fail(laszip_error("the output buffer is too small"));

    auto parsed = split_layered_chunk(chunk, record_length, layout->layer_count);
    if (!parsed) return fail(std::move(parsed).error());
    // A chunk that holds fewer points than asked for is a cut file.
    if (parsed->point_count < point_count) return fail(Error::eof());

    uint8_t* record = out.data();
    std::copy(parsed->first_record.begin(), parsed->first_record.end(), record);
    // The first record is all a one-point read needs; its layers are never opened.
    if (point_count == 1) return {};
    ChunkPointDecoder decoder(*layout);
    decoder.init(record, parsed->layers);
    decoder.decode(record + record_length, point_count - 1);
    if (decoder.corrupt()) return fail(Error::eof());
    return {};
}

struct LayeredChunkDecoder::State {
    Layout layout;
    std::span<const uint8_t> chunk;
    LayeredChunk parsed;
    // Built anew for every decode_positions: a decoder starts from a fresh chunk.
    std::optional<ChunkPointDecoder> decoder;
    // Per record after the first: what its positions told the other layers. Only
    // grown, never cleared: decode_positions writes every step decode_rest reads.
    std::vector<Point14Decoder::Step> steps;
    uint64_t point_count = 0;
    LayerSet decoded;

    State(Layout layout_, std::span<const uint8_t> chunk_) : layout(std::move(layout_)), chunk(chunk_) {}
};

LayeredChunkDecoder::LayeredChunkDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
LayeredChunkDecoder::~LayeredChunkDecoder() = default;

Result<std::unique_ptr<LayeredChunkDecoder>> LayeredChunkDecoder::open(const std::vector<LazItem>& items,
                                                                       const PointFormat& format,
                                                                       std::span<const uint8_t> chunk) {
    auto layout = plan_layout(items, format);
    if (!layout) return fail(std::move(layout).error());
    return std::unique_ptr<LayeredChunkDecoder>(
        new LayeredChunkDecoder(std::make_unique<State>(std::move(*layout), chunk)));
}

Result<void> LayeredChunkDecoder::open(const std::vector<LazItem>& items, const PointFormat& format,
                                       std::span<const uint8_t> chunk, std::unique_ptr<LayeredChunkDecoder>& decoder) {
    auto layout = plan_layout(items, format);
    if (!layout) return fail(std::move(layout).error());
    if (decoder && decoder->state_->layout == *layout) {
        State& s = *decoder->state_;
        s.chunk = chunk;
        s.parsed = {};
        s.point_count = 0;
        s.decoded = {};
        return {};
    }
    decoder.reset(new LayeredChunkDecoder(std::make_unique<State>(std::move(*layout), chunk)));
    return {};
}

LayerSet LayeredChunkDecoder::decoded_layers() const noexcept { return state_->decoded; }

Result<void> LayeredChunkDecoder::decode_positions(uint64_t point_count, LayerSet early, std::span<uint8_t> out) {
    State& s = *state_;
    const size_t record_length = s.layout.record_length;
    s.point_count = 0;
    const uint32_t early_bits = point14_bits(early.with(Layer::positions));
    s.decoded = LayerSet::from_bits(early_bits);
    if (point_count == 0) return {};
    if (out.size() / record_length < point_count) return fail(laszip_error("the output buffer is too small"));
    // Checked in the order decode_layered_chunk checks, so both fail alike.
    auto parsed = split_layered_chunk(s.chunk, record_length, s.layout.layer_count);
    if (!parsed) return fail(std::move(parsed).error());
    s.parsed = std::move(*parsed);
    // A chunk that holds fewer points than asked for is a cut file.
    if (s.parsed.point_count < point_count) return fail(Error::eof());

    uint8_t* record = out.data();
    std::copy(s.parsed.first_record.begin(), s.parsed.first_record.end(), record);
    s.point_count = point_count;
    if (s.steps.size() < point_count - 1) s.steps.resize(point_count - 1);
    if (point_count == 1) return {};
    ChunkPointDecoder& decoder = s.decoder.emplace(s.layout);
    decoder.init_positions(record, s.parsed.layers, early_bits);
    decoder.decode_positions(record + record_length, s.steps.data(), point_count - 1);
    if (decoder.positions_corrupt()) {
        s.point_count = 0;
        return fail(Error::eof());
    }
    return {};
}

Result<void> LayeredChunkDecoder::decode_rest(std::span<uint8_t> out, uint64_t through) {
    State& s = *state_;
    const size_t record_length = s.layout.record_length;
    if (s.point_count == 0) return {};
    s.decoded = s.layout.layers();
    const uint64_t count = std::min(through, s.point_count);
    if (count <= 1) return {};
    if (out.size() / record_length < count) return fail(laszip_error("the output buffer is too small"));
    assert(s.decoder && "decode_rest() completes what decode_positions() decoded");
    ChunkPointDecoder& decoder = *s.decoder;
    decoder.begin_rest(s.parsed.first_record.data());
    decoder.decode_rest(out.data() + record_length, s.steps.data(), count - 1);
    if (decoder.corrupt()) return fail(Error::eof());
    return {};
}

Result<std::vector<uint8_t>> encode_layered_chunk(const PointFormat& format, std::span<const uint8_t> records) {
    if (!format.is_extended || !format.has_gps_time || (format.has_nir && !format.has_color))
        return fail(unsupported_point_format(format.number() ? std::to_string(*format.number()) : "?"));
    // The layout of the items a writer declares for this format: the one a reader of
    // the chunk plans from the same items.
    auto layout = plan_layout(LaszipVlr::for_format(format).items, format);
    if (!layout) return fail(std::move(layout).error());
    const size_t record_length = layout->record_length;
    const size_t count = records.size() / record_length;
    std::vector<uint8_t> chunk;
    if (count == 0) return chunk;

    ChunkPointEncoder encoder(*layout);
    const uint8_t* first = records.data();
    encoder.init(first);
    for (size_t i = 1; i < count; ++i) encoder.encode(first + i * record_length);

    std::vector<std::vector<uint8_t>> layers;
    encoder.finish(layers);
    append_layered_chunk(chunk, records.first(record_length), static_cast<uint32_t>(count), layers);
    return chunk;
}

}  // namespace las::laz
