#pragma once
// Decoder of the layered Point14 item (versions 3 and 4): the first 30 bytes of every
// record of formats 6-10.
#include <array>
#include <cstdint>
#include <span>

#include "arithmetic_decoder.hpp"
#include "laz/point14_context.hpp"

namespace las::laz {

class Point14Decoder {
public:
    static constexpr size_t layer_count = point14::layer_count;

    // `first` is the chunk's first record, stored raw; `layers` its nine layers.
    void init(const uint8_t* first, std::span<const std::span<const uint8_t>> layers);

    // Decodes the next `count` records into the first 30 bytes of each record,
    // `stride` bytes apart from `out`. With `contexts`, contexts[i] receives
    // item_context() of record i, for the items that follow the point.
    void decode(uint8_t* out, size_t stride, size_t count, uint8_t* contexts);

    // What the channel/returns/xy layer told of one point that the other layers' models
    // depend on: a reader that decodes positions first keeps one per point and replays
    // them when it decodes the other layers.
    struct Step {
        uint8_t changed = 0;   // the changed-attributes symbol
        uint8_t channel = 0;   // the scanner channel after this point
        uint8_t returns = 0;   // number of returns << 4 | return number
        uint8_t z_k = 0;       // the x/y compressors' mean k, which selects z's model
    };

    // Positions first. Like init(), but opens only the channel/returns/xy layer and the
    // layers `early` names (bit i for point14::Layer i; the xy layer is always opened);
    // the other layers wait for begin_rest().
    void init_positions(const uint8_t* first, std::span<const std::span<const uint8_t>> layers, uint32_t early);
    // Decodes the next `count` records' x, y, returns, channel and the early layers'
    // fields into the first 30 bytes of each record, `stride` bytes apart from `out`;
    // the other bytes are unspecified. steps[i] receives what decode_rest needs of
    // record i.
    void decode_positions(uint8_t* out, size_t stride, Step* steps, size_t count);
    // Opens the remaining layers; `first` is the chunk's first record again.
    void begin_rest(const uint8_t* first);
    // Fills in the fields of the remaining layers of `count` records decode_positions
    // wrote (`stride` bytes apart from `out`), with the steps it gave them; the early
    // fields stay as they are. Records must come in the same order as decode_positions
    // produced them.
    void decode_rest(uint8_t* out, size_t stride, const Step* steps, size_t count);
    // corrupt() for the layers opened so far.
    bool positions_corrupt() const noexcept;

    // The context number for the other items of the last point: its scanner channel if
    // the channel changed at this point (or it is the chunk's first point), else 0.
    uint32_t item_context() const noexcept { return item_context_; }

    // True when a layer wanted more bytes than it holds, or a GPS time switched sequences
    // more often than a valid stream can.
    bool corrupt() const noexcept;

private:
    struct Point {
        uint32_t changed;
        uint32_t n;
        uint32_t r;
        uint32_t z_k;
    };
    // From `xy`, the channel/returns/xy layer's coder, which the caller holds in a
    // local: across a run of points it then stays in registers. `current` is the
    // current channel and `item_context` receives item_context() of the point, both
    // the caller's locals for the same reason.
    Point decode_channel_returns_xy(ArithmeticDecoder& xy, uint32_t& current, uint32_t& item_context);
    // The layers' coders. Each pass works on a local copy for its whole run and stores
    // it back at the end: the models' count updates and the record's byte stores cannot
    // alias a local, so the coders' state is not stored and reloaded around them.
    using Coders = std::array<ArithmeticDecoder, layer_count>;
    using LayerFlags = std::array<bool, point14::layer_count>;
    // The one loop of decode (whole records, each point's item context into
    // `contexts` if given) and decode_positions (the early layers, each point's step
    // into `steps`).
    template <bool WholeRecords>
    void decode_run(uint8_t* out, size_t stride, size_t count, Step* steps, uint8_t* contexts);
    // decode_rest of one record: `late` are the late layers, `early` the early ones as
    // a mask, `current` the channel of the late contexts; all locals of the pass, as
    // the per-record flags and state are in every pass, since the record's byte stores
    // could alias members and have them read again.
    void complete(Coders& coders, const LayerFlags& late, uint32_t early, uint32_t& current, uint8_t* out,
                  const Step& step);
    // The z layer, which the caller has found present.
    void decode_z(Coders& coders, point14::Context<true>& c, const Point& p);
    // Decodes the attribute layers (classification onwards) that `on` marks.
    void decode_attributes(Coders& coders, point14::Context<true>& c, const Point& p, const LayerFlags& on);
    // What both ways of starting a chunk share: the first point's channel and contexts,
    // and the layers opened (not yet initialised).
    void start(const uint8_t* first, std::span<const std::span<const uint8_t>> layers, uint32_t early);
    void open_layers(std::span<const std::span<const uint8_t>> layers);

    point14::Contexts<true> contexts_;
    uint32_t current_ = 0;
    uint32_t item_context_ = 0;
    Coders dec_;
    std::array<bool, layer_count> present_{};
    bool bad_gps_ = false;
    // Positions first: which layers are decoded with the positions (early) and which
    // after them (late, among those present), and the contexts of the late layers,
    // which follow channel switches on their own since their last values must be those
    // of the late layers at the moment a channel first appears.
    uint32_t early_ = ~0u;
    LayerFlags early_on_{};
    LayerFlags late_on_{};
    // Whether any attribute layer (classification onwards) is early: a geometry alone
    // asks for none, and its positions pass then skips the attribute step per point.
    bool early_attributes_ = false;
    point14::Contexts<true> rest_contexts_;
    uint32_t rest_current_ = 0;
};

}  // namespace las::laz
