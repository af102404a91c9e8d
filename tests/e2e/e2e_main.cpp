// The end-to-end suite runs inside a private /tmp, so no real key file on
// this machine is ever read, written or removed by a test.
#include <gtest/gtest.h>

#include "sandbox/private_tmp.h"
#include "tests/e2e/host_harness.h"
#include "tests/support/installed_copies.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A checkout below /tmp must stay reachable: the library and the helper
  // programs are loaded by their build paths.
  Quor_R12::Status entered = sandbox::EnterPrivateTmp({DCE_KEY_SOURCE_DIR, DCE_KEY_BINARY_DIR});
  if (!entered.ok()) {
    e2e::g_skipReason = "no private /tmp here (" + entered.why + ")";
  } else if (Quor_R12::Status hidden = testing_support::HideInstalledCopies("libdce_key.so.1"); !hidden.ok()) {
    // A tool that finds no library beside it would load the installed one.
    e2e::g_skipReason = hidden.why;
  }
  e2e::PinLocalHour(10);
  return RUN_ALL_TESTS();
}
