#pragma once
// Runs one hostile case in a forked child, so that a case which allocates by a
// claimed size instead of an actual one cannot take the test process (or the
// machine) down with it, and measures the child's peak memory.
//
// Without a sanitizer the child's address space is capped (RLIMIT_AS), so an
// oversized allocation fails there instead of swapping; under ASan, whose shadow
// memory rules out an address-space cap, the allocator's own size limit below does
// that job (under TSan only the measured peak remains).
// Either way the parent sees a child that did not exit cleanly, or its peak RSS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_TEST_ASAN 1
#endif
#endif
// ThreadSanitizer, like ASan, maps far more address space than any cap would allow.
#if defined(__SANITIZE_THREAD__)
#define VANTREL_TEST_NO_AS_LIMIT 1
#elif defined(VANTREL_TEST_ASAN)
#define VANTREL_TEST_NO_AS_LIMIT 1
#endif

#ifdef VANTREL_TEST_ASAN
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024:allocator_may_return_null=0"; }
#endif

namespace vantrel::test {

// A claimed size may not turn into more than this much memory in any case here.
inline constexpr long kPeakLimitKb = 512 * 1024;

struct ChildOutcome {
    bool exited_cleanly = false;  // exit status 0, no signal
    int status = 0;
    std::string text;             // what the case returned
    long peak_rss_kb = 0;

    std::string describe() const {
        std::string out = exited_cleanly ? "exited" : "died (wait status " + std::to_string(status) + ")";
        return out + ", peak " + std::to_string(peak_rss_kb) + " kB, text \"" + text + "\"";
    }
};

// Runs `body` in a child process; its returned text comes back through a pipe.
inline ChildOutcome run_in_child(const std::function<std::string()>& body, rlim_t address_space = 2048ull << 20) {
    ChildOutcome outcome;
    int fds[2];
    if (::pipe(fds) != 0) {
        outcome.text = "pipe failed";
        return outcome;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
#ifndef VANTREL_TEST_NO_AS_LIMIT
        rlimit limit{address_space, address_space};
        ::setrlimit(RLIMIT_AS, &limit);
#else
        (void)address_space;
#endif
        const std::string text = body();
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) outcome.text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    rusage usage{};
    if (pid > 0 && ::wait4(pid, &outcome.status, 0, &usage) == pid) {
        outcome.exited_cleanly = WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
        outcome.peak_rss_kb = usage.ru_maxrss;
    }
    return outcome;
}

}  // namespace vantrel::test
