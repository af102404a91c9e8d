// The end-to-end suite runs inside a private /tmp, so no real key file on
// this machine is ever read, written or removed by a test.
#include <gtest/gtest.h>

#include "host/private_tmp.h"
#include "tests/e2e/host_harness.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string why;
  if (!host::EnterPrivateTmp(&why)) e2e::g_skipReason = "SKIP: no private /tmp here (" + why + ")";
  e2e::PinLocalHour(10);
  return RUN_ALL_TESTS();
}
