// Holds a test program to the label it carries. The ThreadSanitizer job builds and runs
// only the programs named in `vantrel_threaded_tests` (CMakeLists.txt), so a program
// left out of that list must start no thread: if it does, it fails here and says so.
//
// Threads are counted where they are made. This pthread_create, defined in the program,
// comes before the C library's for the program and for every shared library it loads
// (oneTBB's workers included), and hands each call on to the C library's.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include <gtest/gtest.h>

namespace {

std::atomic<int> threads_started{0};

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

class ThreadCensus : public testing::Environment {
public:
    void TearDown() override {
        if (!VANTREL_TEST_STARTS_THREADS) {
            EXPECT_EQ(threads_started.load(), 0)
                << "this test program starts threads: name it in vantrel_threaded_tests in "
                   "CMakeLists.txt, so that the ThreadSanitizer job runs it";
        }
    }
};

[[maybe_unused]] testing::Environment* const census = testing::AddGlobalTestEnvironment(new ThreadCensus);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static const auto create = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    threads_started.fetch_add(1, std::memory_order_relaxed);
    return create(thread, attributes, start, argument);
}
