#pragma once
// Per-context state of the layered items that follow Point14 (colour, NIR, extra bytes,
// wave packets): four contexts, each with its own models and last values.
//
// Which context an item uses, and where its last values live, follow the rules that
// existing LAZ readers apply (files only decode when they are reproduced exactly):
// - the context number an item receives is the new scanner channel on a point where
//   Point14 switched channel, and 0 on every other point (the first point of a chunk
//   passes its own channel);
// - a context seen for the first time starts as a copy of the last values in use, and
//   the item then reads and writes that new context's last values;
// - switching to a context that already exists uses its models, but the last values
//   are still read from and written to the ones used before the switch.
#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace las::laz {

template <typename Context>
class ChannelContexts {
public:
    using Last = decltype(Context::last);

    struct Active {
        Context& models;
        Last& last;
    };

    // Starts a chunk: only the first point's context exists.
    template <typename Seed>
    void init(uint32_t context, const Seed& seed) {
        for (auto& slot : slots_) slot.reset();
        current_ = context;
        slots_[context] = make(seed);
    }

    Active switch_to(uint32_t context) {
        Last* last = &slots_[current_]->last;
        if (context != current_) {
            current_ = context;
            if (!slots_[context]) {
                slots_[context] = make(*last);
                last = &slots_[context]->last;
            }
        }
        return {*slots_[current_], *last};
    }

private:
    // Copying built models is much cheaper than building them, which matters for the
    // small chunks of cloud-optimised files; contexts whose models depend on the
    // record layout are built each time.
    template <typename Seed>
    static std::unique_ptr<Context> make(const Seed& seed) {
        if constexpr (std::is_default_constructible_v<Context>) {
            static const Context fresh;
            auto context = std::make_unique<Context>(fresh);
            context->last = seed;
            return context;
        } else {
            return std::make_unique<Context>(seed);
        }
    }

    std::array<std::unique_ptr<Context>, 4> slots_;
    uint32_t current_ = 0;
};

}  // namespace las::laz
