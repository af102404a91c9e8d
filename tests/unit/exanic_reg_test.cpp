// Register access on the simulated card, each case in a fresh child.
#include "public/reg/exanic_reg.h"

#include <ctime>
#include <regex>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "card_sim/sim_card.h"
#include "public/log/CommonLog.h"
#include "tests/support/child.h"
#include "tests/support/test_files.h"
#include "tools/dce-key-sim/frozen_clock.h"

using namespace Quor_R12;
using namespace testing_support;

namespace {

class RegisterAccess : public ::testing::Test {
 protected:
  void SetUp() override { card = sim_card::Open(); }
  void TearDown() override { sim_card::Close(card); }

  ChildResult Run(const std::function<void(CExanicReg &)> &body) {
    return RunInChild([&] {
      if (chdir(dir.path().c_str()) != 0) return 99;
      body(CExanicReg::GetInstance());
      return 0;
    });
  }

  ScratchDir dir;
  exanic_t *card = nullptr;
};

// The field that `field`'s group finds in each line of `out`, in order; a
// line without it adds a failure and no field.
std::vector<std::string> Fields(const std::string &out, const std::regex &field) {
  std::vector<std::string> fields;
  for (const std::string &line : Lines(out)) {
    std::smatch m;
    if (std::regex_search(line, m, field)) {
      fields.push_back(m[1]);
    } else {
      ADD_FAILURE() << "no field in " << line;
    }
  }
  return fields;
}

}  // namespace

TEST_F(RegisterAccess, NullHandleIsRefusedWithOneLine) {
  sim_card::FailWindow(card, "must not be asked");
  ChildResult r = Run([](CExanicReg &reg) { std::printf("rc=%d\n", reg.fpga_init(nullptr)); });
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_NE(lines[0].find("[fpga_init] pNicHandler is nullptr\33[0m"), std::string::npos);
  EXPECT_EQ(lines[1], "rc=-1");
  EXPECT_STREQ(exanic_get_last_error(), "");  // the vendor library was not called
}

TEST_F(RegisterAccess, UnavailableWindowReportsTheVendorText) {
  sim_card::FailWindow(card, "devkit window not mapped");
  ChildResult r = Run([&](CExanicReg &reg) { std::printf("rc=%d\n", reg.fpga_init(card)); });
  EXPECT_EQ(Count(r.out, "[E]"), 1u);
  EXPECT_NE(r.out.find("[fpga_init] get devkit registers failed, devkit window not mapped\33[0m"), std::string::npos);
  EXPECT_NE(r.out.find("rc=-1"), std::string::npos);
}

TEST_F(RegisterAccess, WritesAreLoggedAtDebugExceptKeyWords) {
  ChildResult r = Run([&](CExanicReg &reg) {
    reg.fpga_init(card);
    reg.set_fpga_reg(903, 5);
    for (uint32_t a = 599; a <= 632; ++a) reg.set_fpga_reg(a, 0xC0FFEE00u + a);
    std::printf("read=%d\n", reg.get_fpga_reg(903));
  });
  EXPECT_EQ(sim_card::Read(card, 903), 5u);
  for (uint32_t a = 599; a <= 632; ++a) EXPECT_EQ(sim_card::Read(card, a), 0xC0FFEE00u + a);
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0].substr(0, 11), "\33[37;1m [D]");
  EXPECT_NE(lines[0].find("[set_fpga_reg] set_fpga_reg addr: 903, val: 5\33[0m"), std::string::npos);
  EXPECT_NE(lines[1].find("addr: 599,"), std::string::npos);
  EXPECT_NE(lines[2].find("addr: 632,"), std::string::npos);
  EXPECT_EQ(lines[3], "read=5");
}

// A write's line is built from a literal, not from "[%s:%d][%s]": its
// position field must still read as __FILE__, a line and set_fpga_reg, and
// the numbers must come out whole at their widest.
TEST_F(RegisterAccess, WriteLineHasThePositionFieldAndWholeNumbers) {
  ChildResult r = Run([&](CExanicReg &reg) {
    reg.fpga_init(card);
    reg.set_fpga_reg(0, 0);
    reg.set_fpga_reg(903, 4294967295u);
  });
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  const std::string head =
      "\\x1b\\[37;1m \\[D\\] \\[[0-9]{8}\\]\\[[0-9:]{8}\\]\\[[0-9]+\\] "
      "\\[public/reg/exanic_reg\\.cpp:[0-9]+\\]\\[set_fpga_reg\\] set_fpga_reg addr: ";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(head + "0, val: 0\\x1b\\[0m "))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(head + "903, val: 4294967295\\x1b\\[0m "))) << lines[1];
}

// Each thread keeps its register line's head (prefix and stamp) between
// writes: a write from another thread must still carry its own thread's
// stamp, the same as any other line of that thread.
TEST_F(RegisterAccess, WriteLineCarriesItsOwnThreadsStamp) {
  ChildResult r = Run([&](CExanicReg &reg) {
    reg.fpga_init(card);
    reg.set_fpga_reg(903, 1);
    std::thread other([&] {
      reg.set_fpga_reg(903, 2);
      CCommonLog::GetInstance().WriteLog(LOG_DEBUG, "other thread");
    });
    other.join();
    reg.set_fpga_reg(903, 3);
    CCommonLog::GetInstance().WriteLog(LOG_DEBUG, "first thread");
  });
  std::vector<std::string> threads = Fields(r.out, std::regex("\\]\\[([0-9]+)\\] "));
  ASSERT_EQ(threads.size(), 5u) << r.out;
  EXPECT_EQ(threads[1], threads[2]) << r.out;  // the other thread's write and line
  EXPECT_EQ(threads[0], threads[4]) << r.out;
  EXPECT_EQ(threads[3], threads[4]) << r.out;
  EXPECT_NE(threads[0], threads[1]) << r.out;
}

// A thread's register line keeps its stamp only while its second lasts:
// a write in the next second carries that second, as any other line does.
// The clock is pinned to each second in turn, so no write waits for one
// and none can fall in a second of its own.
TEST_F(RegisterAccess, WriteLineStampFollowsTheClock) {
  ChildResult r = Run([&](CExanicReg &reg) {
    reg.fpga_init(card);
    const std::time_t first = std::time(nullptr);
    dce_key_sim::FreezeClock(first);
    reg.set_fpga_reg(903, 1);
    dce_key_sim::FreezeClock(first + 1);
    reg.set_fpga_reg(903, 2);
    CCommonLog::GetInstance().WriteLog(LOG_DEBUG, "formatted");
  });
  std::vector<std::string> stamps = Fields(r.out, std::regex("\\[D\\] (\\[[0-9]{8}\\]\\[[0-9:]{8}\\])"));
  ASSERT_EQ(stamps.size(), 3u) << r.out;
  EXPECT_NE(stamps[0], stamps[1]) << r.out;
  EXPECT_EQ(stamps[1], stamps[2]) << r.out;
}

TEST_F(RegisterAccess, WithoutDebugInTheMaskWritesHappenSilently) {
  ChildResult r = Run([&](CExanicReg &reg) {
    CCommonLog::GetInstance().SetLogLevel(static_cast<ELOGLEVEL>(LOG_ERROR | LOG_INFO));
    reg.fpga_init(card);
    reg.set_fpga_reg(903, 5);
    reg.set_fpga_reg(900, 0xFFFFFFFFu);
    std::printf("read=%d\n", reg.get_fpga_reg(900));
  });
  EXPECT_EQ(r.out, "read=-1\n");
  EXPECT_EQ(sim_card::Read(card, 903), 5u);
  EXPECT_EQ(sim_card::WrittenRegisters(card), (std::vector<uint32_t>{900, 903}));
}
