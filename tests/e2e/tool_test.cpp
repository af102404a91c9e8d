// The operator's host tool, run as its users run it.
#include <map>
#include <regex>
#include <unistd.h>

#include "tests/e2e/host_harness.h"

using namespace e2e;
using testing_support::ChildResult;
using testing_support::Count;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunInChild;

namespace {

ChildResult RunTool(const std::vector<std::string> &args) {
  return RunInChild([&] {
    std::vector<char *> argv = {const_cast<char *>(DCE_KEY_TOOL)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(DCE_KEY_TOOL, argv.data());
    return 127;
  });
}

struct JsonRow {
  uint32_t count;
  std::string name, value;
};

std::map<uint32_t, JsonRow> JsonRows(const std::string &json) {
  static const std::regex row(
      "\\{\"index\": ([0-9]+), \"count\": ([0-9]+), \"name\": \"([A-Z0-9_]*)\", \"value\": \"([^\"]*)\"");
  std::map<uint32_t, JsonRow> rows;
  for (std::sregex_iterator it(json.begin(), json.end(), row), end; it != end; ++it) {
    rows[std::stoul((*it)[1])] = {static_cast<uint32_t>(std::stoul((*it)[2])), (*it)[3], (*it)[4]};
  }
  return rows;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

}  // namespace

class Tool : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    if (IsSkipped()) return;
    WriteConfig("[config]\nDSTMAC=01:00:5e:08:08:08\nDSTIP=239.8.8.8\nDSTPORT=12581\nlevel2_netport=1\n");
    for (int i = 0; i < 64; ++i) {
      keyA += static_cast<char>(0xC3 ^ (i * 37));
      keyB += static_cast<char>(0x6D ^ (i * 11));
    }
    WriteKeyFile(KeyRecord(1, 3, keyA) + KeyRecord(2, 4, keyB));
  }
  std::string keyA, keyB;
};

TEST_F(Tool, TableAndJsonShowWhatTheLibraryWroteAndNoKeyWord) {
  std::string jsonPath = WorkDir() + "/report.json";
  ChildResult json = RunTool({"--library", DCE_KEY_LIBRARY, "--dir", WorkDir(), "--json", "--output", jsonPath});
  ChildResult table = RunTool({"--library", DCE_KEY_LIBRARY, "--dir", WorkDir()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  ASSERT_EQ(table.exitCode, 0) << table.err;
  std::string report = ReadFile(jsonPath);

  // The library's own lines give every non-key write; the last value of
  // each register is what the card holds.
  std::map<uint32_t, uint32_t> card;
  for (const auto &w : ReportedWrites(json.out)) card[w.first] = w.second;
  std::map<uint32_t, JsonRow> rows = JsonRows(report);
  ASSERT_EQ(rows.size(), card.size() + 2) << report;  // plus the two key-slot rows
  for (const auto &[index, value] : card) {
    ASSERT_EQ(rows.count(index), 1u) << index;
    EXPECT_EQ(rows[index].value, Hex(value)) << index;
    EXPECT_NE(table.out.find(Hex(value)), std::string::npos) << index;
  }
  EXPECT_EQ(rows[600].name, "A_DCE_KEY_START");
  EXPECT_EQ(rows[600].count, 16u);
  EXPECT_EQ(rows[600].value, "written");
  EXPECT_EQ(rows[616].count, 16u);
  EXPECT_NE(report.find("\"result\": 0"), std::string::npos);
  EXPECT_NE(report.find("\"key_file\": \"" + KeyPath() + "\""), std::string::npos);
  EXPECT_NE(table.out.find("dce_key_init returned 0"), std::string::npos);
  EXPECT_NE(table.out.find("destination MAC 01:00:5e:08:08:08"), std::string::npos);
  EXPECT_NE(table.out.find("A slot, other port; B slot, other port"), std::string::npos);
  EXPECT_NE(table.out.find("600-615   A_DCE_KEY_START"), std::string::npos);
  EXPECT_EQ(json.out.find("\"registers\""), std::string::npos);  // --output took the report

  std::string everything = report + json.out + json.err + table.out + table.err + LogText();
  for (const std::string *key : {&keyA, &keyB}) {
    for (const std::string &form : KeyForms(*key)) {
      EXPECT_EQ(everything.find(form), std::string::npos) << "key material in the tool's output: " << form;
    }
  }
}

TEST_F(Tool, ExitStatusFollowsTheCall) {
  EXPECT_EQ(RunTool({"--library", DCE_KEY_LIBRARY, "--dir", WorkDir()}).exitCode, 0);
  unlink(KeyPath().c_str());
  ChildResult failed = RunTool({"--library", DCE_KEY_LIBRARY, "--dir", WorkDir(), "--json"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.out.find("\"result\": -1"), std::string::npos);
  EXPECT_NE(failed.out.find("\"registers\": []"), std::string::npos);

  for (const std::vector<std::string> &bad :
       {std::vector<std::string>{"--bogus"}, {"--dir"}, {"--library", "/nonexistent/libdce_key.so"},
        {"--demo", "--dir", "/"}, {"--dir", "/nonexistent"}}) {
    ChildResult r = RunTool(bad);
    EXPECT_EQ(r.exitCode, 2) << bad[0];
    EXPECT_NE(r.err.find("dce-key-sim: "), std::string::npos) << bad[0];
  }
  ChildResult help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char *option : {"--library", "--dir", "--json", "--output", "--demo", "exit status"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

TEST_F(Tool, DemoLeavesTmpAsItWas) {
  auto before = ListDir("/tmp");
  std::string beforeKey = ReadFile(KeyPath());
  ChildResult demo = RunTool({"--library", DCE_KEY_LIBRARY, "--demo"});
  EXPECT_EQ(demo.exitCode, 0) << demo.err;
  EXPECT_NE(demo.out.find("dce_key_init returned 0"), std::string::npos);
  EXPECT_NE(demo.out.find("16 key words of the A slot written"), std::string::npos);
  EXPECT_EQ(ListDir("/tmp"), before);
  EXPECT_EQ(ReadFile(KeyPath()), beforeKey);
}
