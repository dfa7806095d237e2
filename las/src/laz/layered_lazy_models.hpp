#pragma once
// A row of symbol models that come into being on first use. The layered codecs key
// models by the previous value of an attribute (classification, flags, user data...);
// most keys never occur in a chunk, so building all of them up front would cost more
// than the chunk's decoding.
#include <array>
#include <cstdint>
#include <optional>

#include "models.hpp"

namespace las::laz {

template <size_t N>
class LazySymbolModels {
public:
    LazySymbolModels(uint32_t symbols, bool for_decoding) : symbols_(symbols), for_decoding_(for_decoding) {}

    SymbolModel& operator[](size_t key) {
        auto& slot = models_[key];
        if (!slot) [[unlikely]]
            build(slot);
        return *slot;
    }

private:
    // Out of line: the per-point steps inline the lookup, and the rare build would
    // only crowd them.
    [[gnu::noinline]] void build(std::optional<SymbolModel>& slot) { slot.emplace(symbols_, for_decoding_); }

    std::array<std::optional<SymbolModel>, N> models_;
    uint32_t symbols_;
    bool for_decoding_;
};

}  // namespace las::laz
