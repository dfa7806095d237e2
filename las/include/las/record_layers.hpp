#pragma once
// The attributes a layered LAZ record (point formats 6-10) stores apart, one or more
// streams each, so that a reader can decode some of a chunk's attributes and leave the
// others. `positions` (x, y, return numbers, scanner channel) is always decoded first:
// every other layer's models follow it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace las {

// The first nine follow the order of the Point14 item's streams.
enum class Layer : uint8_t {
    positions,
    z,
    classification,
    flags,  // classification flags, scan direction, edge of flight line
    intensity,
    scan_angle,
    user_data,
    point_source,
    gps_time,
    color,
    nir,
    wave_packet,
    extra_bytes,
};
inline constexpr std::size_t kLayerKinds = 13;

// A set of layers, as a value.
class LayerSet {
public:
    constexpr LayerSet() = default;
    constexpr LayerSet(std::initializer_list<Layer> layers) {
        for (Layer layer : layers) bits_ |= bit(layer);
    }

    static constexpr LayerSet all() { return from_bits((1u << kLayerKinds) - 1); }
    static constexpr LayerSet from_bits(uint32_t bits) {
        LayerSet set;
        set.bits_ = bits & ((1u << kLayerKinds) - 1);
        return set;
    }

    constexpr bool has(Layer layer) const { return (bits_ & bit(layer)) != 0; }
    constexpr LayerSet with(Layer layer) const { return from_bits(bits_ | bit(layer)); }
    constexpr uint32_t bits() const { return bits_; }
    constexpr bool empty() const { return bits_ == 0; }

    friend constexpr LayerSet operator|(LayerSet a, LayerSet b) { return from_bits(a.bits_ | b.bits_); }
    friend constexpr LayerSet operator&(LayerSet a, LayerSet b) { return from_bits(a.bits_ & b.bits_); }
    friend constexpr bool operator==(LayerSet a, LayerSet b) = default;

private:
    static constexpr uint32_t bit(Layer layer) { return 1u << static_cast<uint32_t>(layer); }
    uint32_t bits_ = 0;
};

// Lower-case names as in the enum, for messages and tests.
constexpr const char* layer_name(Layer layer) {
    constexpr const char* names[kLayerKinds] = {"positions",  "z",         "classification", "flags",   "intensity",
                                                "scan_angle", "user_data", "point_source",   "gps_time", "color",
                                                "nir",        "wave_packet", "extra_bytes"};
    return names[static_cast<std::size_t>(layer)];
}

}  // namespace las
