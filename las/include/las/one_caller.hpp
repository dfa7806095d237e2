#pragma once
// OneCaller: the check of a "one thread at a time" rule. Each entry asserts that no
// other thread is inside, so a caller breaking the rule stops at the call rather than
// corrupting state. Checked wherever asserts are (the sanitizer builds); under NDEBUG
// it holds nothing and costs nothing.
#include <cassert>

#ifndef NDEBUG
#include <atomic>
#endif

namespace las {

class OneCaller {
public:
#ifndef NDEBUG
    // Inside from construction to destruction.
    class [[nodiscard]] Entry {
    public:
        explicit Entry(std::atomic<bool>& busy) : busy_(busy) {
            const bool taken = busy_.exchange(true, std::memory_order_acquire);
            assert(!taken && "two threads at once where one at a time is the rule");
            (void)taken;
        }
        ~Entry() { busy_.store(false, std::memory_order_release); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        std::atomic<bool>& busy_;
    };
    Entry enter() { return Entry(busy_); }

private:
    std::atomic<bool> busy_{false};
#else
    // A destructor of its own, so that an entry held only for its scope is not taken
    // for an unused variable.
    struct [[nodiscard]] Entry {
        ~Entry() {}
    };
    Entry enter() { return {}; }
#endif
};

}  // namespace las
