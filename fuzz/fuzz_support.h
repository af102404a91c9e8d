// Shared by the fuzz targets: a property check that stops the run.
#pragma once

#include <cstdio>
#include <cstdlib>

// Aborts with the file, line and text of a condition that does not hold, which a fuzzer records as
// a crash. The condition is evaluated once in every build, so it may contain needed calls.
#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)
