#pragma once
// Per-scanner-channel state of the layered items that follow Point14 (colour, NIR,
// extra bytes, wave packets). Point14 decides the channel of each point; these items
// switch along with it, and a channel seen for the first time starts from the last
// values of the channel before it.
#include <array>
#include <cstdint>
#include <memory>

namespace las::laz {

template <typename Context>
class ChannelContexts {
public:
    // Starts a chunk: only the first point's channel exists.
    template <typename Seed>
    void init(uint32_t channel, const Seed& seed) {
        for (auto& slot : slots_) slot.reset();
        current_ = channel;
        slots_[channel] = std::make_unique<Context>(seed);
    }

    // The context of `channel`, created from the current one's last values if new.
    Context& switch_to(uint32_t channel) {
        if (channel != current_) {
            if (!slots_[channel]) slots_[channel] = std::make_unique<Context>(slots_[current_]->last);
            current_ = channel;
        }
        return *slots_[current_];
    }

private:
    std::array<std::unique_ptr<Context>, 4> slots_;
    uint32_t current_ = 0;
};

}  // namespace las::laz
