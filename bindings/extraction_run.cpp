#include "extraction_run.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "classes.hpp"
#include "log_forwarding.hpp"
#include "owned_ref.hpp"

namespace vantrel::bindings {

namespace {

using Clock = std::chrono::steady_clock;
// Ctrl-C is acted on within this, plus the time the engine takes to stop.
constexpr auto kSignalCheckInterval = std::chrono::milliseconds(50);
// The progress callable is called at most this often while the engine runs.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// What the engine thread hands the waiting thread, under one lock. `Outcome` is what
// the engine returns.
template <typename Outcome>
class Channel {
public:
    struct Batch {
        std::vector<QueuedRecord> records;
        std::optional<core::ExtractionProgress> progress;  // the latest, when new
        bool done = false;
    };

    // From any engine thread: queues a record and wakes the waiting thread.
    void push(const log::Record& record) noexcept {
        try {
            std::lock_guard lock(mutex_);
            records_.push_back({record.level, std::string(record.message)});
        } catch (...) {
            return;  // out of memory: the record is lost, the extraction goes on
        }
        wake_.notify_one();
    }

    // From the engine's progress hook: only the latest counts are kept.
    void progress(const core::ExtractionProgress& progress) noexcept {
        std::lock_guard lock(mutex_);
        progress_ = progress;
    }

    // The engine thread's last act.
    void finish(std::optional<Outcome> result, std::exception_ptr failure) noexcept {
        {
            std::lock_guard lock(mutex_);
            result_ = std::move(result);
            failure_ = std::move(failure);
            done_ = true;
        }
        wake_.notify_one();
    }

    // Waits until a record comes, the engine is done or `until` passes, and takes what
    // there is. Called without the interpreter lock.
    Batch wait(Clock::time_point until) {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, until, [&] { return done_ || !records_.empty(); });
        Batch batch;
        batch.records = std::exchange(records_, {});
        if (progress_) batch.progress = std::exchange(progress_, std::nullopt);
        batch.done = done_;
        return batch;
    }

    // After done: the engine's result, rethrowing what the engine threw.
    Outcome take_result() {
        std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        return std::move(*result_);
    }

    std::atomic<bool> cancel{false};

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<QueuedRecord> records_;
    std::optional<core::ExtractionProgress> progress_;
    bool done_ = false;
    std::optional<Outcome> result_;
    std::exception_ptr failure_;
};

// The first Python exception of the wait, kept aside (the error indicator clear) while
// the engine stops and its last records are logged.
class PendingException {
public:
    PendingException() = default;
    PendingException(const PendingException&) = delete;
    PendingException& operator=(const PendingException&) = delete;
    ~PendingException() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
    }

    explicit operator bool() const noexcept { return type_ != nullptr; }

    // Takes the raised exception; a later one, while one is kept, is reported as
    // unraisable instead.
    void take() {
        if (type_ != nullptr) {
            PyErr_WriteUnraisable(Py_None);
            return;
        }
        PyErr_Fetch(&type_, &value_, &traceback_);
    }

    // Raises the kept exception again, as it was.
    void restore() {
        PyErr_Restore(type_, value_, traceback_);
        type_ = value_ = traceback_ = nullptr;
    }

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// Calls the progress callable with `progress`; false with a Python error set.
bool report_progress(const RunHooks& hooks, const core::ExtractionProgress& progress) {
    OwnedRef object(wrap_extraction_progress(hooks.progress_type, progress));
    if (!object) return false;
    OwnedRef returned(PyObject_CallOneArg(hooks.progress, object.get()));
    return static_cast<bool>(returned);
}

// The calling thread's part: hands over what the engine sends until it is done.
template <typename Outcome>
class Waiter {
public:
    Waiter(Channel<Outcome>& channel, const LogForwarder& forwarder, const RunHooks& hooks)
        : channel_(channel), forwarder_(forwarder), hooks_(hooks) {}

    // Returns once the engine is done, holding the interpreter lock.
    void run() {
        for (;;) {
            typename Channel<Outcome>::Batch batch;
            Py_BEGIN_ALLOW_THREADS
            batch = channel_.wait(Clock::now() + kSignalCheckInterval);
            Py_END_ALLOW_THREADS
            if (batch.progress) latest_ = batch.progress;
            forward(batch.records);
            if (batch.done) return;
            report_progress_when_due();
            if (!pending_ && PyErr_CheckSignals() < 0) stop();
        }
    }

    PendingException& pending() noexcept { return pending_; }
    const std::optional<core::ExtractionProgress>& latest_progress() const noexcept { return latest_; }

private:
    // A Python exception was raised: the engine is asked to stop, and the exception
    // kept for when it has.
    void stop() {
        pending_.take();
        channel_.cancel.store(true, std::memory_order_relaxed);
    }

    // A logging call that fails stops the forwarding: its exception is the call's, or
    // unraisable when the call already has one.
    void forward(const std::vector<QueuedRecord>& records) {
        if (!forwarding_ || records.empty()) return;
        if (forwarder_.forward(records)) return;
        forwarding_ = false;
        stop();
    }

    // The totals are kept for the one call after the engine is done.
    void report_progress_when_due() {
        if (hooks_.progress == nullptr || pending_ || !latest_ || latest_->tiles_done == latest_->tiles_total) return;
        if (latest_->tiles_done == reported_tiles_ && latest_->points_read == reported_points_) return;
        const Clock::time_point now = Clock::now();
        if (now < next_report_) return;
        next_report_ = now + kProgressInterval;
        reported_tiles_ = latest_->tiles_done;
        reported_points_ = latest_->points_read;
        if (!report_progress(hooks_, *latest_)) stop();
    }

    Channel<Outcome>& channel_;
    const LogForwarder& forwarder_;
    const RunHooks& hooks_;
    PendingException pending_;
    bool forwarding_ = true;
    std::optional<core::ExtractionProgress> latest_;
    Clock::time_point next_report_{};
    std::size_t reported_tiles_ = 0;
    uint64_t reported_points_ = 0;
};

// The engine's thread, joined on every way out of the wait: once the engine is done
// that takes a moment, and should the wait end early, the engine is cancelled first.
// The engine never takes the interpreter lock, so joining while holding it is safe.
template <typename Outcome>
class EngineThread {
public:
    template <typename Run>
    EngineThread(Channel<Outcome>& channel, Run run)
        : channel_(channel), thread_([&channel, run = std::move(run)] {
              try {
                  channel.finish(run(), nullptr);
              } catch (...) {
                  channel.finish(std::nullopt, std::current_exception());
              }
          }) {}
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;
    ~EngineThread() {
        channel_.cancel.store(true, std::memory_order_relaxed);
        thread_.join();
    }

private:
    Channel<Outcome>& channel_;
    std::thread thread_;
};

}  // namespace

template <typename Outcome>
std::optional<Outcome> run_without_the_lock(const EngineOf<Outcome>& engine, const RunHooks& hooks) {
    LogForwarder forwarder;
    if (!forwarder.start()) return std::nullopt;

    Channel<Outcome> channel;
    core::ExtractionControl control;
    control.cancel = &channel.cancel;
    control.log_level = forwarder.level();
    control.log_sink = [&channel](const log::Record& record) { channel.push(record); };
    if (hooks.progress != nullptr) {
        control.on_progress = [&channel](const core::ExtractionProgress& progress) { channel.progress(progress); };
    }

    Waiter<Outcome> waiter(channel, forwarder, hooks);
    {
        EngineThread<Outcome> worker(channel, [&] { return engine(control); });
        waiter.run();
    }

    if (waiter.pending()) {
        waiter.pending().restore();
        return std::nullopt;
    }
    Outcome result = channel.take_result();
    if (result && hooks.progress != nullptr && waiter.latest_progress()) {
        if (!report_progress(hooks, *waiter.latest_progress())) return std::nullopt;
    }
    return result;
}

template std::optional<core::Result<core::ExtractionStats>> run_without_the_lock(const Engine&, const RunHooks&);
template std::optional<core::Result<std::vector<core::Result<core::ExtractionStats>>>> run_without_the_lock(
    const EachEngine&, const RunHooks&);

}  // namespace vantrel::bindings
