#pragma once
// The fuzz targets' invariant check: one that does not hold names itself and
// aborts, which the fuzzer reports as a finding.

#include <cstdio>
#include <cstdlib>

#define check(ok)                                          \
  do {                                                     \
    if (!(ok)) {                                           \
      std::fprintf(stderr, "invariant failed: %s\n", #ok); \
      std::abort();                                        \
    }                                                      \
  } while (0)
