#pragma once
// A property every input must keep. A breach aborts, which libFuzzer and the
// regression replay both report with the offending input.
#include <cstdio>
#include <cstdlib>

#define VANTREL_FUZZ_CHECK(condition)                                                     \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: fuzz property broken: %s\n", __FILE__, __LINE__, \
                         #condition);                                                     \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)
