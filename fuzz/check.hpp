#pragma once
// A property that must hold for every input: when it does not, the fuzzer
// gets a crash with the reason on stderr.

#include <cstdio>
#include <cstdlib>

#define VELMAR_FUZZ_CHECK(condition)                                                           \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
