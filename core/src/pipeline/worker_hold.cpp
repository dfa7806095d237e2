#include "pipeline/worker_hold.hpp"

#include <pthread.h>

#include <mutex>
#include <new>

#include <tbb/global_control.h>

namespace vantrel::core {

namespace {

class WorkerHold {
public:
    void take() {
        std::lock_guard lock(mutex_);
        if (!fork_hook_) fork_hook_ = pthread_atfork(&end_before_fork, nullptr, nullptr) == 0;
        // Without the hook a child would inherit the hold; the workers then come and go
        // with each extraction, as they do without a hold.
        if (fork_hook_ && !handle_) handle_ = tbb::task_scheduler_handle(tbb::attach{});
    }

    void end() {
        std::lock_guard lock(mutex_);
        if (!handle_) return;
        // Waits until the workers have exited. It cannot while another thread is inside
        // oneTBB (an extraction running as the process forks); the hold is then let go
        // and the workers end when that extraction does.
        if (!tbb::finalize(handle_, std::nothrow) && handle_) handle_.release();
    }

private:
    static void end_before_fork();

    std::mutex mutex_;
    bool fork_hook_ = false;
    tbb::task_scheduler_handle handle_;
};

WorkerHold& process_hold() {
    static WorkerHold hold;
    return hold;
}

void WorkerHold::end_before_fork() { process_hold().end(); }

}  // namespace

void hold_workers() { process_hold().take(); }

}  // namespace vantrel::core
