#pragma once
// 256 symbol models selected by the previous value of a byte. Most chunks meet only a
// few of those values, so a model is built the first time its context occurs.
#include <array>
#include <cstdint>
#include <memory>

#include "../models.hpp"

namespace las::laz::pointwise {

class LazyModels256 {
public:
    explicit LazyModels256(bool for_decoding) : for_decoding_(for_decoding) {}

    SymbolModel& operator[](uint8_t context) {
        auto& slot = models_[context];
        if (!slot) [[unlikely]]
            build(slot);
        return *slot;
    }

private:
    // Out of line: the per-point loops inline the lookup, and the rare build would
    // only crowd them.
    [[gnu::noinline]] void build(std::unique_ptr<SymbolModel>& slot) {
        slot = std::make_unique<SymbolModel>(256, for_decoding_);
    }

    std::array<std::unique_ptr<SymbolModel>, 256> models_;
    bool for_decoding_;
};

}  // namespace las::laz::pointwise
