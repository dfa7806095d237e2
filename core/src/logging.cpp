#include "logging.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vantrel::log {

namespace detail {
std::atomic<int> max_level_value{static_cast<int>(Level::Off)};
}  // namespace detail

namespace {

// The sink is held as an immutable shared_ptr: an emit copies it under the
// shared lock and calls it after releasing the lock, so a replaced sink stays
// alive until its last call returns and a sink may itself call set_sink.
struct SinkSlot {
    std::shared_mutex mutex;
    std::shared_ptr<const Sink> sink;
};

SinkSlot& sink_slot() {
    static SinkSlot slot;
    return slot;
}

std::shared_ptr<const Sink> current_sink() {
    SinkSlot& slot = sink_slot();
    std::shared_lock lock(slot.mutex);
    return slot.sink;
}

}  // namespace

void set_max_level(Level level) {
    detail::max_level_value.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level max_level() {
    return static_cast<Level>(detail::max_level_value.load(std::memory_order_relaxed));
}

void set_sink(Sink sink) {
    std::shared_ptr<const Sink> next;
    if (sink) {
        next = std::make_shared<const Sink>(std::move(sink));
    }
    SinkSlot& slot = sink_slot();
    {
        std::unique_lock lock(slot.mutex);
        slot.sink.swap(next);
    }
    // The previous sink is released here, outside the lock.
}

void emit(Level level, std::string_view target, std::string_view message) {
    if (level == Level::Off) {
        return;
    }
    const std::shared_ptr<const Sink> sink = current_sink();
    if (sink) {
        (*sink)(Record{level, target, message});
    }
}

}  // namespace vantrel::log
