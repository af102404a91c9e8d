// The operator's host tool, run as its users run it: the report, the
// pre-session check and its verdicts, another half day, secrecy, and that a
// check leaves no trace.
#include <map>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/host_harness.h"
#include "tests/support/another_user.h"
#include "tests/support/no_namespaces.h"

using namespace e2e;
using nlohmann::json;
using testing_support::ChildResult;
using testing_support::Lines;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunInChild;
using testing_support::WriteFile;

namespace {

const char kFullConfig[] =
    "[config]\nDSTMAC=01:00:5e:08:08:08\nDSTIP=239.8.8.8\nDSTPORT=12581\nSRCMAC=00:0f:53:2c:41:7a\n"
    "SRCIP=10.21.4.17\nSRCPORT=30001\nlevel2_netport=1\n";

// Runs the tool; `namespaces` false runs it where none can be made.
ChildResult RunTool(const std::vector<std::string> &args, bool namespaces = true) {
  return RunInChild([&] {
    if (!namespaces && !testing_support::ForbidNamespaces()) return 126;
    std::vector<char *> argv = {const_cast<char *>(DCE_KEY_TOOL), const_cast<char *>("--library"),
                                const_cast<char *>(DCE_KEY_LIBRARY)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(DCE_KEY_TOOL, argv.data());
    return 127;
  });
}

// The fingerprint an operator would compute by hand: the first 8 hex
// digits of SHA-256 over the key's 64 bytes.
std::string Fingerprint(const std::string &key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(key.data()), key.size(), digest);
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return text;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// Names, contents and modification times of everything below `dir`.
std::map<std::string, std::string> Snapshot(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const std::string &name : ListDir(dir)) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
    if (S_ISDIR(st.st_mode)) {
      for (const auto &[inner, innerState] : Snapshot(path)) files[name + "/" + inner] = innerState;
    } else if (S_ISREG(st.st_mode)) {
      state += " " + ReadFile(path);
    }
    files[name] = state;
  }
  return files;
}

}  // namespace

class Tool : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteConfig(kFullConfig);
    for (int i = 0; i < 64; ++i) {
      keyA += static_cast<char>(0xC3 ^ (i * 37));
      keyB += static_cast<char>(0x6D ^ (i * 11));
    }
    WriteKeyFile(KeyRecord(1, 3, keyA) + KeyRecord(2, 4, keyB), 0600);
  }

  void ExpectNoKeyMaterial(const std::string &text) {
    for (const std::string *key : {&keyA, &keyB}) {
      for (const std::string &form : KeyForms(*key)) {
        ASSERT_EQ(text.find(form), std::string::npos) << "key material in the tool's output: " << form;
      }
    }
  }

  // The zone the suite's pinned local time is in, as the C library names it.
  static std::string TimeZone() {
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    return local.tm_zone;
  }

  std::string keyA, keyB;
};

TEST_F(Tool, ReportShowsWhatTheLibraryWroteAsTableAndJson) {
  std::string jsonPath = WorkDir() + "/report.json";
  ChildResult jsonRun = RunTool({"--dir", WorkDir(), "--json", "--output", jsonPath});
  ChildResult table = RunTool({"--dir", WorkDir()});
  ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
  ASSERT_EQ(table.exitCode, 0) << table.err;
  json report = json::parse(ReadFile(jsonPath));

  // The library's own lines give every non-key write (on stdout with
  // --output, on stderr when the report takes stdout); the last value of
  // each register is what the card holds.
  std::map<uint32_t, uint32_t> card;
  for (const auto &w : ReportedWrites(jsonRun.out)) card[w.first] = w.second;
  EXPECT_EQ(ReportedWrites(table.err), ReportedWrites(jsonRun.out));
  EXPECT_EQ(table.out.find("set_fpga_reg"), std::string::npos);
  std::map<uint32_t, json> rows;
  for (const auto &row : report["registers"]) rows[row["index"].get<uint32_t>()] = row;
  ASSERT_EQ(rows.size(), card.size() + 2) << report.dump();  // plus the two key-slot rows
  for (const auto &[index, value] : card) {
    ASSERT_EQ(rows.count(index), 1u) << index;
    EXPECT_EQ(rows[index]["value"].get<uint32_t>(), value) << index;
    EXPECT_TRUE(rows[index]["meaning"].is_string());
    EXPECT_NE(table.out.find(Hex(value)), std::string::npos) << index;
  }
  for (uint32_t first : {600u, 616u}) {
    EXPECT_EQ(rows[first]["written"], true);
    EXPECT_EQ(rows[first]["count"], 16);
    EXPECT_FALSE(rows[first].contains("value"));
  }
  EXPECT_EQ(rows[600]["name"], "A_DCE_KEY_START");
  EXPECT_EQ(report["result"], 0);
  EXPECT_EQ(report["mode"], "report");
  EXPECT_EQ(report["key_file"]["path"], KeyPath());
  EXPECT_EQ(report["key_file"]["type"], "regular file");
  EXPECT_EQ(report["key_file"]["mode"], "0600");
  EXPECT_EQ(report["key_file"]["size"], 136);
  EXPECT_EQ(report["key_file"]["trusted"], true);
  EXPECT_TRUE(report["key_file"]["modified_unix"].is_number_integer());
  EXPECT_EQ(report["key_file"]["records"][0]["fingerprint"], Fingerprint(keyA));
  EXPECT_EQ(report["key_file"]["records"][1]["slot"], "B");
  EXPECT_EQ(report["slots"][0], json::parse(R"({"slot": "A", "enabled": true, "method": 3, "fingerprint": ")" +
                                            Fingerprint(keyA) + "\"}"));
  EXPECT_EQ(report["slots"][1]["fingerprint"], Fingerprint(keyB));
  EXPECT_EQ(report["decoding"], true);
  EXPECT_EQ(report["status"], "OK");
  EXPECT_TRUE(report["problems"].empty());
  EXPECT_TRUE(report["local_time"].is_string());
  EXPECT_EQ(report["time_zone"], TimeZone());
  EXPECT_NE(table.out.find("dce_key_init returned 0"), std::string::npos);
  EXPECT_NE(table.out.find("destination MAC 01:00:5e:08:08:08"), std::string::npos);
  EXPECT_NE(table.out.find("A slot, other port; B slot, other port"), std::string::npos);
  EXPECT_NE(table.out.find("600-615   A_DCE_KEY_START"), std::string::npos);
  EXPECT_NE(table.out.find("fingerprint " + Fingerprint(keyB)), std::string::npos);
  EXPECT_NE(table.out.find(" " + TimeZone() + " (UTC"), std::string::npos);
  EXPECT_EQ(jsonRun.out.find("\"registers\""), std::string::npos);  // --output took the report

  ChildResult quiet = RunTool({"--dir", WorkDir(), "--json", "--quiet"});
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(json::parse(quiet.out)["status"], "OK");
}

TEST_F(Tool, PlainModeExitStatusFollowsTheCall) {
  EXPECT_EQ(RunTool({"--dir", WorkDir()}).exitCode, 0);
  unlink(KeyPath().c_str());
  ChildResult failed = RunTool({"--dir", WorkDir(), "--json"});
  EXPECT_EQ(failed.exitCode, 1);
  json report = json::parse(failed.out);
  EXPECT_EQ(report["result"], -1);
  EXPECT_TRUE(report["registers"].empty());
  EXPECT_EQ(report["key_file"]["type"], "missing");

  for (const std::vector<std::string> &bad :
       {std::vector<std::string>{"--bogus"}, {"--dir"}, {"--library", "/nonexistent/libdce_key.so"},
        {"--demo", "--dir", "/"}, {"--dir", "/nonexistent"}, {"--at", "2026-02-30 09:00"}}) {
    ChildResult r = RunTool(bad);
    EXPECT_EQ(r.exitCode, 2) << bad[0];
    EXPECT_NE(r.err.find("dce-key-sim: "), std::string::npos) << bad[0];
  }
  ChildResult help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char *option : {"--library", "--dir", "--json", "--output", "--demo", "--check", "--at", "--quiet",
                             "--prometheus", "--version", "exit status"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  ChildResult version = RunTool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.out.find("dce-key-sim 1.1.1\n"), std::string::npos);
  EXPECT_NE(version.out.find("library version: "), std::string::npos);
  EXPECT_NE(version.out.find(" V1.1.1.0\nlibrary build date: "), std::string::npos) << version.out;
}

TEST_F(Tool, CheckGivesTheVerdictOfTheNextLoad) {
  const std::string metrics = WorkDir() + "/dce_key.prom";
  struct Row {
    const char *name;
    std::string config;
    std::string keyFile;  // "" for none
    std::vector<std::string> extra;
    int status;
    std::string problem;  // a text one problem line holds; "" for none
    bool namespaces = true;
    uid_t keyOwner = 0;
  };
  const std::string both = KeyRecord(1, 3, keyA) + KeyRecord(2, 4, keyB);
  const Row rows[] = {
      {"complete load", kFullConfig, both, {}, 0, ""},
      {"no key file", kFullConfig, "", {}, 2, "CRITICAL: the load would fail: Error opening file for reading. / Cannot open key file"},
      {"both key modes unknown", kFullConfig, KeyRecord(7, 3, keyA) + KeyRecord(0, 4, keyB), {}, 2,
       "CRITICAL: no slot would get a key"},
      {"one slot only", kFullConfig, KeyRecord(1, 3, keyA) + KeyRecord(9, 4, keyB), {}, 1,
       "WARNING: only the A slot would get a key, not the B slot"},
      {"two A records", kFullConfig, KeyRecord(1, 3, keyA) + KeyRecord(1, 4, keyB), {}, 1,
       "WARNING: both records name the A slot"},
      {"malformed DSTIP", std::string(kFullConfig) + "DSTIP=239.8.8\n", both, {}, 1,
       "WARNING: the library warned: config.ini: DSTIP=\"239.8.8\" is malformed"},
      {"[Config] instead of [config]", "[Config]\nDSTIP=239.8.8.8\n", both, {}, 1,
       "WARNING: the level-2 destination IPv4 address (DSTIP) would be 0"},
      {"bad option", kFullConfig, both, {"--bogus"}, 3, "dce-key-sim: unknown option --bogus"},
      {"library cannot be loaded", kFullConfig, both, {"--library", "/nonexistent/libdce_key.so.1"}, 3,
       "dce-key-sim: cannot load /nonexistent/libdce_key.so.1"},
      {"no private /tmp", kFullConfig, both, {}, 3, "dce-key-sim: the check cannot be made: no private /tmp here", false},
      // The trust rule depends on the effective user: the host's user is given.
      {"the host user's key file, checked as root", kFullConfig, both, {}, 2,
       "Refusing key file " + KeyPath() + ": it is owned by uid 4242, not by uid 0 or root", true, 4242},
      {"the host user's key file, checked as that user", kFullConfig, both, {"--user", "4242"}, 0, "", true, 4242},
  };
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  for (const Row &row : rows) {
    if (row.keyOwner != 0 && !anotherUser.CanRun(row.name)) continue;
    SCOPED_TRACE(row.name);
    WriteConfig(row.config);
    unlink(KeyPath().c_str());
    unlink(metrics.c_str());
    if (!row.keyFile.empty()) {
      WriteKeyFile(row.keyFile, 0600);
      ASSERT_EQ(chown(KeyPath().c_str(), row.keyOwner, row.keyOwner), 0);
    }
    std::vector<std::string> args = {"--check", "--dir", WorkDir(), "--prometheus", metrics};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    ChildResult r = RunTool(args, row.namespaces);
    EXPECT_EQ(r.exitCode, row.status) << r.out << r.err;
    static const char *const kNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    auto out = Lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_EQ(out[0].rfind(std::string("DCE_KEY ") + kNames[row.status] + " - ", 0), 0u) << out[0];
    EXPECT_EQ(r.err.find('\33'), std::string::npos) << "colour on stderr";
    if (row.problem.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(out[0].find("(key file " + KeyPath() + " for "), std::string::npos) << out[0];
    } else {
      bool found = false;
      for (const std::string &line : Lines(r.err)) found |= line.find(row.problem) != std::string::npos;
      EXPECT_TRUE(found) << r.err;
    }
    if (row.status != 3 || !row.namespaces) {
      std::string prom = ReadFile(metrics);
      EXPECT_NE(prom.find("\ndce_key_check_status " + std::to_string(row.status) + "\n"), std::string::npos) << prom;
      EXPECT_NE(prom.find("dce_key_slot_loaded{slot=\"A\"} "), std::string::npos);
      EXPECT_NE(prom.find("\ndce_key_file_mtime_seconds "), std::string::npos);
      EXPECT_NE(prom.find("\ndce_key_check_timestamp_seconds "), std::string::npos);
      EXPECT_TRUE(ListDir(WorkDir(), "dce_key.prom.").empty()) << "a temporary file was left";
    }
  }
  anotherUser.End();
}

// --at checks the key file that the library's own rule names for that
// local time, and every report says which time and zone it used.
TEST_F(Tool, AtChecksTheHalfDayOfAnyLocalTime) {
  WriteFile("/tmp/.dce_20300115_am.bin", KeyRecord(1, 5, keyA) + KeyRecord(2, 5, keyA), 0600);
  WriteFile("/tmp/.dce_20300115_pm.bin", KeyRecord(1, 6, keyB) + KeyRecord(2, 6, keyB), 0600);
  const struct {
    const char *at;
    const char *path;
    std::string fingerprint;
    int method;
  } cases[] = {{"2030-01-15 15:59:59", "/tmp/.dce_20300115_am.bin", Fingerprint(keyA), 5},
               {"2030-01-15 16:00:00", "/tmp/.dce_20300115_pm.bin", Fingerprint(keyB), 6},
               {"2030-01-15 16:00", "/tmp/.dce_20300115_pm.bin", Fingerprint(keyB), 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.at);
    ChildResult r = RunTool({"--dir", WorkDir(), "--at", c.at, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json report = json::parse(r.out);
    EXPECT_EQ(report["key_file"]["path"], c.path);
    EXPECT_EQ(report["local_time"], std::string(c.at).size() == 16 ? std::string(c.at) + ":00" : c.at);
    EXPECT_EQ(report["time_zone"], TimeZone());
    EXPECT_EQ(report["time_from_at"], true);
    EXPECT_EQ(report["slots"][1]["fingerprint"], c.fingerprint);
    EXPECT_EQ(report["slots"][1]["method"], c.method);
    // The library itself saw that time: its lines carry it.
    EXPECT_NE(r.err.find("[20300115]["), std::string::npos);

    ChildResult check = RunTool({"--check", "--dir", WorkDir(), "--at", c.at});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find(std::string("(key file ") + c.path + " for 2030-01-15 "), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(" " + TimeZone() + ")"), std::string::npos) << check.out;
  }
  unlink("/tmp/.dce_20300115_am.bin");
  unlink("/tmp/.dce_20300115_pm.bin");
}

TEST_F(Tool, NoModeShowsKeyMaterial) {
  std::string output = WorkDir() + "/report", metrics = WorkDir() + "/metrics.prom";
  std::string everything;
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {"--json"}, {"--json", "--output", output}, {"--output", output},
        {"--check"}, {"--check", "--json", "--output", output, "--prometheus", metrics}, {"--quiet"},
        {"--at", "2030-01-15 09:00"}}) {
    std::vector<std::string> withDir = args;
    withDir.insert(withDir.begin(), {"--dir", WorkDir()});
    ChildResult r = RunTool(withDir);
    everything += r.out + r.err;
  }
  everything += ReadFile(output) + ReadFile(metrics) + LogText();
  ExpectNoKeyMaterial(everything);
}

// No log file in the host's directory or its log_path, and nothing there
// changes: an audit cannot mistake a check for a production load.
TEST_F(Tool, CheckLeavesNoTraceThatLooksLikeProduction) {
  // A log_path outside /tmp, on a tmpfs of this suite's own mount namespace.
  const std::string outside = "/mnt";
  ASSERT_EQ(mount("dce-test-logs", outside.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  const struct {
    const char *name;
    std::string logPath;
    std::string logDir;
  } cases[] = {{"relative log_path", "logs", WorkDir() + "/logs"},
               {"log_path outside /tmp", outside + "/dce-logs", outside + "/dce-logs"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    mkdir(c.logDir.c_str(), 0755);
    WriteFile(c.logDir + "/Quor_R12_20250101_090000.log", "an earlier production load\n");
    WriteConfig(std::string(kFullConfig) + "log_path=" + c.logPath + "\n");
    auto hostBefore = Snapshot(WorkDir()), logBefore = Snapshot(c.logDir);
    auto tmpBefore = ListDir("/tmp");
    for (const char *mode : {"--check", "--json", "--quiet"}) {
      ChildResult r = RunTool({mode, "--dir", WorkDir()});
      EXPECT_EQ(r.exitCode, 0) << mode << r.out << r.err;
      if (std::string(mode) == "--json") {
        std::string where = json::parse(r.out)["log_lines"];
        EXPECT_NE(where.find("inside the check's private /tmp"), std::string::npos) << where;
      }
    }
    EXPECT_EQ(Snapshot(WorkDir()), hostBefore);
    EXPECT_EQ(Snapshot(c.logDir), logBefore);
    EXPECT_EQ(ListDir("/tmp"), tmpBefore);
  }
  umount(outside.c_str());
}

TEST_F(Tool, DemoLeavesTmpAsItWas) {
  auto before = ListDir("/tmp");
  std::string beforeKey = ReadFile(KeyPath());
  ChildResult demo = RunTool({"--demo"});
  EXPECT_EQ(demo.exitCode, 0) << demo.err;
  EXPECT_NE(demo.out.find("dce_key_init returned 0"), std::string::npos);
  EXPECT_NE(demo.out.find("16 key words of the A slot written"), std::string::npos);
  EXPECT_NE(demo.err.find("exanic dce version is"), std::string::npos);
  EXPECT_EQ(ListDir("/tmp"), before);
  EXPECT_EQ(ReadFile(KeyPath()), beforeKey);
}
