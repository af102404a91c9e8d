// The end-to-end suite runs inside a private /tmp, so no real key file on
// this machine is ever read, written or removed by a test.
#include <gtest/gtest.h>

#include "sandbox/private_tmp.h"
#include "tests/e2e/host_harness.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A checkout below /tmp must stay reachable: the library and the helper
  // programs are loaded by their build paths.
  Quor_R12::Status entered = sandbox::EnterPrivateTmp({DCE_KEY_SOURCE_DIR, DCE_KEY_BINARY_DIR});
  if (!entered.ok()) {
    e2e::g_skipReason = "no private /tmp here (" + entered.why + ")";
  }
  e2e::PinLocalHour(10);
  return RUN_ALL_TESTS();
}
