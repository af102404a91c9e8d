// A test that cannot run here says why. On a developer's machine it is
// skipped; in CI (CI set in the environment) it fails, so a suite can never
// go green with part of it unseen.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

namespace testing_support {

inline bool InCi() {
  const char *ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace testing_support

#define DCE_CANNOT_RUN(reason)                                            \
  do {                                                                    \
    if (::testing_support::InCi()) {                                      \
      FAIL() << (reason) << " (CI is set: a test that cannot run fails)"; \
    } else {                                                              \
      GTEST_SKIP() << (reason);                                           \
    }                                                                     \
  } while (0)
