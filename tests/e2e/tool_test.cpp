// The operator's host tool, run as its users run it: the report, the
// pre-session check and its verdicts, the same verdict as a real host's,
// another half day, secrecy, safe report files, and that a check leaves no
// trace.
#include <map>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <regex>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/host_harness.h"
#include "tests/support/another_user.h"
#include "tests/support/cannot_run.h"
#include "tests/support/no_namespaces.h"

using namespace e2e;
using nlohmann::json;
using testing_support::ChildResult;
using testing_support::Lines;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::RunInChild;
using testing_support::WriteFile;

namespace {

const char kFullConfig[] =
    "[config]\nDSTMAC=01:00:5e:08:08:08\nDSTIP=239.8.8.8\nDSTPORT=12581\nSRCMAC=00:0f:53:2c:41:7a\n"
    "SRCIP=10.21.4.17\nSRCPORT=30001\nlevel2_netport=1\n";

// The host's user, by name in the suite's own /etc/passwd (see
// NameTheHostUser), with a supplementary group that may read key files.
constexpr uid_t kHostUser = 4242;
constexpr gid_t kKeyGroup = 4343;
constexpr uid_t kOtherUser = 4244;
const char kHostUserName[] = "dcehost";

// How the tool is started: by default as root, with the built library named.
struct Invocation {
  bool namespaces = true;  // false: where no namespace can be made
  uid_t as = 0;            // a user other than root runs it without privilege
  std::string tz;          // TZ for it, when not ""
  std::string tool = DCE_KEY_TOOL;
  bool namedLibrary = true;  // --library with the built one
};

// Takes a user's whole identity: with its groups when it has a name.
bool Become(uid_t uid, const char *name) {
  bool groups = name != nullptr ? initgroups(name, uid) == 0 : setgroups(0, nullptr) == 0;
  return groups && setgid(uid) == 0 && setuid(uid) == 0;
}

ChildResult RunTool(const std::vector<std::string> &args, const Invocation &how = {}) {
  return RunInChild([&] {
    if (!how.namespaces && !testing_support::ForbidNamespaces()) return 126;
    if (!how.tz.empty()) setenv("TZ", how.tz.c_str(), 1);
    if (how.as != 0 && !Become(how.as, nullptr)) return 125;
    std::vector<char *> argv = {const_cast<char *>(how.tool.c_str())};
    if (how.namedLibrary) {
      argv.push_back(const_cast<char *>("--library"));
      argv.push_back(const_cast<char *>(DCE_KEY_LIBRARY));
    }
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(how.tool.c_str(), argv.data());
    return 127;
  });
}

ChildResult RunTool(const std::vector<std::string> &args, bool namespaces) {
  Invocation how;
  how.namespaces = namespaces;
  return RunTool(args, how);
}

// The monitoring plugin's first line, as the plugin guidelines give it:
// "SERVICE STATUS - text | 'label'=value[UOM];[warn];[crit];[min];[max] ...".
bool IsPluginLine(const std::string &line) {
  static const std::string range = "@?(~|-?[0-9.]+)?:?(-?[0-9.]+)?";
  static const std::string perf = "('[^'=]+'|[^ '=|]+)=(-?[0-9.]+|U)(s|ms|us|%|B|KB|MB|TB|c)?(;" + range + "(;" +
                                  range + "(;-?[0-9.]*(;-?[0-9.]*)?)?)?)?";
  static const std::regex grammar("DCE_KEY (OK|WARNING|CRITICAL|UNKNOWN) - [^|]*( \\| " + perf + "( " + perf + ")*)?");
  return std::regex_match(line, grammar);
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

// The state of everything in `dir`, and with `deep` below it: type, mode,
// modification time, and a digest of a file's bytes, so that a difference
// shows without the bytes themselves.
std::map<std::string, std::string> Snapshot(const std::string &dir, bool deep = true) {
  std::map<std::string, std::string> files;
  for (const std::string &name : ListDir(dir)) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
    if (S_ISDIR(st.st_mode) && deep) {
      for (const auto &[inner, innerState] : Snapshot(path)) files[name + "/" + inner] = innerState;
    } else if (S_ISREG(st.st_mode)) {
      state += " " + Fingerprint(ReadFile(path));
    }
    files[name] = state;
  }
  return files;
}

// The names and types in /: all that a check could change there. Their
// times and contents are other processes' business.
std::map<std::string, std::string> RootEntries() {
  std::map<std::string, std::string> entries;
  for (const std::string &name : ListDir("/")) {
    struct stat st;
    if (lstat(("/" + name).c_str(), &st) == 0) entries[name] = std::to_string(st.st_mode & S_IFMT);
  }
  return entries;
}

// The names that differ between two snapshots: gone, new or changed.
std::vector<std::string> Differences(const std::map<std::string, std::string> &before,
                                     const std::map<std::string, std::string> &after) {
  std::vector<std::string> names;
  for (const auto &[name, state] : before) {
    auto found = after.find(name);
    if (found == after.end()) names.push_back(name + " (gone)");
    else if (found->second != state) names.push_back(name + " (changed)");
  }
  for (const auto &entry : after) {
    if (before.count(entry.first) == 0) names.push_back(entry.first + " (new)");
  }
  return names;
}

}  // namespace

class Tool : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The host's user must reach config.ini, as on a real host.
    ASSERT_EQ(chmod(WorkDir().c_str(), 0755), 0);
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

  void TearDown() override {
    if (m_namedUsers) {
      umount("/etc/group");
      umount("/etc/passwd");
    }
    Host::TearDown();
  }

  // Gives the host's user a name and the key group, for this test only: the
  // suite's own /etc/passwd and /etc/group (its mount namespace) gain them.
  // "" when done, otherwise why not.
  std::string NameTheHostUser() {
    const std::string id = std::to_string(kHostUser), group = std::to_string(kKeyGroup);
    const struct {
      const char *file;
      std::string line;
    } files[] = {{"/etc/passwd", std::string(kHostUserName) + ":x:" + id + ":" + id + "::/nonexistent:/bin/false\n"},
                 {"/etc/group", std::string(kHostUserName) + ":x:" + id + ":\ndcekeys:x:" + group + ":" + kHostUserName + "\n"}};
    for (const auto &f : files) {
      std::string copy = WorkDir() + "/" + (f.file + 5);
      WriteFile(copy, ReadFile(f.file) + f.line, 0644);
      if (mount(copy.c_str(), f.file, "none", MS_BIND, nullptr) != 0) return std::string("cannot bind ") + f.file + ": " + std::strerror(errno);
      m_namedUsers = true;
    }
    return "";
  }

  // How the host's user runs the tool: a copy of it with the library beside
  // it, where that user reaches them (the build tree may be out of reach).
  Invocation As(uid_t uid) {
    const std::string bin = WorkDir() + "/bin";
    if (!testing_support::Exists(bin)) {
      mkdir(bin.c_str(), 0755);
      chmod(bin.c_str(), 0755);  // whatever the umask
      WriteFile(bin + "/dce-key-sim", ReadFile(DCE_KEY_TOOL), 0755);
      WriteFile(bin + "/libdce_key.so.1", ReadFile(DCE_KEY_LIBRARY), 0644);
    }
    Invocation how;
    how.as = uid;
    how.tool = bin + "/dce-key-sim";
    how.namedLibrary = false;
    return how;
  }

  // Gives the key file to `owner` and `group` with `mode`.
  void OwnKeyFile(const std::string &path, uid_t owner, gid_t group, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), owner, group), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  std::string keyA, keyB;

 private:
  bool m_namedUsers = false;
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
        {"--demo", "--dir", "/"}, {"--dir", "/nonexistent"}, {"--at", "2026-02-30 09:00"},
        {"--at", "26-12-23 10:00"}}) {
    ChildResult r = RunTool(bad);
    EXPECT_EQ(r.exitCode, 2) << bad[0];
    EXPECT_NE(r.err.find("dce-key-sim: "), std::string::npos) << bad[0];
  }
  ChildResult help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char *option : {"--library", "--dir", "--json", "--output", "--demo", "--check", "--at", "--quiet",
                             "--prometheus", "--version", "exit status", "dce-key-sim(1)"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  ChildResult version = RunTool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.out.find("dce-key-sim 1.1.1\n"), std::string::npos);
  EXPECT_NE(version.out.find("library version: "), std::string::npos);
  EXPECT_NE(version.out.find(" V1.1.1.0\nlibrary build date: "), std::string::npos) << version.out;
  // Without its library the tool still knows its own version, and says why
  // it knows no more.
  ChildResult alone = RunTool({"--version", "--library", "/nonexistent/libdce_key.so.1"});
  EXPECT_EQ(alone.exitCode, 0);
  EXPECT_NE(alone.out.find("dce-key-sim 1.1.1\n"), std::string::npos);
  EXPECT_NE(alone.out.find("library version: unknown (cannot load /nonexistent/libdce_key.so.1: "), std::string::npos)
      << alone.out;
}

TEST_F(Tool, CheckGivesTheVerdictOfTheNextLoad) {
  const std::string metrics = WorkDir() + "/dce_key.prom";
  // The tool alone, where production's library is not beside it.
  const std::string copied = WorkDir() + "/dce-key-sim";
  WriteFile(copied, ReadFile(DCE_KEY_TOOL), 0755);
  struct Row {
    const char *name;
    std::string config;
    std::string keyFile;  // "" for none
    std::vector<std::string> extra;
    int status;
    std::string problem;  // a text one problem line holds; "" for none
    Invocation how = {};
    uid_t keyOwner = 0;
    mode_t configMode = 0644;
    std::string keyPath = "";  // "" for the suite's pinned half day
  };
  Invocation noNamespaces, badZone, alone;
  noNamespaces.namespaces = false;
  badZone.tz = "Nonsense/Zone";
  alone.tool = copied;
  alone.namedLibrary = false;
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
      {"log_path missing", std::string(kFullConfig) + "log_path=/nonexistent/logs\n", both, {}, 1,
       "WARNING: log_path /nonexistent/logs does not exist: the host's log file would stay in its working directory"},
      // The tool then takes UTC, not the suite's pinned zone: --at pins the
      // half day it names.
      {"TZ naming no zone", kFullConfig, both, {"--at", "2030-01-15 09:00"}, 1,
       "WARNING: TZ=\"Nonsense/Zone\" names no time zone: local time is taken as UTC", badZone, 0, 0644,
       "/tmp/.dce_20300115_am.bin"},
      {"bad option", kFullConfig, both, {"--bogus"}, 3, "dce-key-sim: unknown option --bogus"},
      {"--at with a two-digit year", kFullConfig, both, {"--at", "26-12-23 10:00"}, 3,
       "UNKNOWN: --at takes a local time that exists, 'YYYY-MM-DD HH:MM[:SS]', not '26-12-23 10:00'"},
      {"named library cannot be loaded", kFullConfig, both, {"--library", "/nonexistent/libdce_key.so.1"}, 3,
       "UNKNOWN: cannot load /nonexistent/libdce_key.so.1"},
      // The host's own load would fail the same way.
      {"production's library cannot be loaded", kFullConfig, both, {}, 2, "CRITICAL: cannot load libdce_key.so.1: ", alone},
      // No namespace, no mount, no privilege: the check needs none.
      {"no namespaces", kFullConfig, both, {}, 0, "", noNamespaces},
      // The trust rule depends on the effective user: the host's user is given.
      {"the host user's key file, checked as root", kFullConfig, both, {}, 2,
       "Refusing key file " + KeyPath() + ": it is owned by uid 4242, not by uid 0 or root", {}, kHostUser},
      {"the host user's key file, checked as that user", kFullConfig, both, {"--user", "4242"}, 0, "", {}, kHostUser},
      // The library refuses such a config.ini as if there were none; so
      // does the check, which reads a copy.
      {"a world-writable config.ini", kFullConfig, both, {}, 2,
       "CRITICAL: the library would refuse " + WorkDir() + "/config.ini: it is writable by others", {}, 0, 0666},
  };
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  for (const Row &row : rows) {
    if (row.keyOwner != 0 && !anotherUser.CanRun(row.name)) continue;
    SCOPED_TRACE(row.name);
    WriteConfig(row.config);
    ASSERT_EQ(chmod((WorkDir() + "/config.ini").c_str(), row.configMode), 0);
    const std::string keyPath = row.keyPath.empty() ? KeyPath() : row.keyPath;
    unlink(keyPath.c_str());
    unlink(metrics.c_str());
    if (!row.keyFile.empty()) {
      WriteFile(keyPath, row.keyFile, 0600);
      ASSERT_EQ(chown(keyPath.c_str(), row.keyOwner, row.keyOwner), 0);
    }
    std::vector<std::string> args = {"--check", "--dir", WorkDir(), "--prometheus", metrics};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    ChildResult r = RunTool(args, row.how);
    EXPECT_EQ(r.exitCode, row.status) << r.out << r.err;
    static const char *const kNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    auto out = Lines(r.out);
    ASSERT_FALSE(out.empty()) << r.err;
    EXPECT_EQ(out[0].rfind(std::string("DCE_KEY ") + kNames[row.status] + " - ", 0), 0u) << out[0];
    EXPECT_EQ(r.err.find('\33'), std::string::npos) << "colour on stderr";
    EXPECT_EQ(r.out.find('\33'), std::string::npos) << "colour on stdout";
    EXPECT_EQ(r.out.find("dce-key-check-"), std::string::npos) << "a scratch path in the verdict";
    if (row.status != 3) {
      EXPECT_TRUE(IsPluginLine(out[0])) << out[0];
      EXPECT_NE(out[0].find(" | slots_loaded="), std::string::npos) << out[0];
    }
    // Long output: each problem on a line of its own, on standard output;
    // standard error holds only the tool's own errors.
    if (row.problem.empty()) {
      EXPECT_EQ(out.size(), 1u) << r.out;
      EXPECT_EQ(r.err, "");
      EXPECT_NE(out[0].find("(key file " + KeyPath() + " for "), std::string::npos) << out[0];
      EXPECT_NE(out[0].find(" | slots_loaded=2;;1:;0;2 key_file_age="), std::string::npos) << out[0];
    } else {
      bool found = false;
      for (std::size_t i = 1; i < out.size(); ++i) found |= out[i].find(row.problem) != std::string::npos;
      for (const std::string &line : Lines(r.err)) found |= line.find(row.problem) != std::string::npos;
      EXPECT_TRUE(found) << r.out << r.err;
      if (row.status != 3) {
        EXPECT_EQ(r.err.find("CRITICAL"), std::string::npos) << "a verdict on stderr";
      }
    }
    if (row.extra.empty() || row.extra[0] != "--bogus") {
      std::string prom = ReadFile(metrics);
      EXPECT_NE(prom.find("\ndce_key_check_status " + std::to_string(row.status) + "\n"), std::string::npos) << prom;
      EXPECT_NE(prom.find("dce_key_slot_loaded{slot=\"A\"} "), std::string::npos);
      EXPECT_NE(prom.find("\ndce_key_file_mtime_seconds "), std::string::npos);
      EXPECT_NE(prom.find("\ndce_key_check_timestamp_seconds "), std::string::npos);
      EXPECT_TRUE(ListDir(WorkDir(), ".dce_key.prom.").empty()) << "a temporary file was left";
    }
    if (!row.keyPath.empty()) unlink(row.keyPath.c_str());
  }
  anotherUser.End();
}

// One table, the real host against the check: each row loads the library
// in a minimal host (dlopen, the simulated card) as the host's user, and
// runs the check as that user would, on the same files. Both must agree.
TEST_F(Tool, CheckJudgesAsTheHostWould) {
  std::string why = NameTheHostUser();
  if (!why.empty()) DCE_CANNOT_RUN(why);
  WriteConfig(kFullConfig);
  struct Row {
    const char *name;
    uid_t keyOwner;
    gid_t keyGroup;
    mode_t keyMode;
    uid_t host;              // the host's user, 0 for root
    bool withGroups;         // the host runs with the user's groups (a service's User=)
    uid_t tool;              // who runs the check
    std::vector<std::string> extra;
    int localHour;           // the hour of the host's clock, -1 for the suite's
    const char *at;          // --at's time of day on that date, "" for none
    bool evening;            // the key file is the evening one
    int result;              // what both must find: 0 loads, -1 fails
    mode_t configMode = 0644;
    mode_t tmpMode = 01777;  // of the directory that holds the key file
  };
  const Row rows[] = {
      {"a root-owned 0644 key file, checked as the unprivileged host user", 0, 0, 0644, kHostUser, false, kHostUser,
       {}, -1, "", false, 0},
      {"a key file readable through a supplementary group, --user", 0, kKeyGroup, 0640, kHostUser, true, 0,
       {"--user", kHostUserName}, -1, "", false, 0},
      {"the host user's own file", kHostUser, kHostUser, 0600, kHostUser, false, kHostUser, {}, -1, "", false, 0},
      {"another user's file", kOtherUser, kOtherUser, 0600, kHostUser, false, kHostUser, {}, -1, "", false, -1},
      {"--at 15:59:59 with the evening file only", 0, 0, 0600, 0, false, 0, {}, 15, "15:59:59", true, -1},
      {"--at 16:00:00 with the evening file", 0, 0, 0600, 0, false, 0, {}, 16, "16:00:00", true, 0},
      {"a world-writable config.ini", 0, 0, 0600, 0, false, 0, {}, -1, "", false, -1, 0666},
      {"the key file's directory without its sticky bit", 0, 0, 0600, 0, false, 0, {}, -1, "", false, -1, 0644,
       0777},
  };
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  for (const Row &row : rows) {
    const bool otherUsers = row.keyOwner != 0 || row.keyGroup != 0 || row.host != 0 || row.tool != 0;
    if (otherUsers && !anotherUser.CanRun(row.name)) continue;
    SCOPED_TRACE(row.name);
    if (row.localHour >= 0) PinLocalHour(row.localHour);
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char path[64], at[32];
    std::strftime(path, sizeof path, row.evening ? "/tmp/.dce_%Y%m%d_pm.bin" : "/tmp/.dce_%Y%m%d_am.bin", &local);
    std::strftime(at, sizeof at, "%Y-%m-%d ", &local);
    unlink(KeyPath().c_str());
    WriteFile(path, KeyRecord(1, 3, keyA) + KeyRecord(2, 4, keyB), 0600);
    OwnKeyFile(path, row.keyOwner, row.keyGroup, row.keyMode);
    ASSERT_EQ(chmod((WorkDir() + "/config.ini").c_str(), row.configMode), 0);
    ASSERT_EQ(chmod("/tmp", row.tmpMode), 0);

    sim_card::Reset(card);
    LoadResult host = Load([&](InitFunction init, std::vector<int> &results) {
      if (row.host != 0 && !Become(row.host, row.withGroups ? kHostUserName : nullptr)) return;
      results.push_back(init(card));
    });
    std::vector<std::string> args = {"--check", "--dir", WorkDir()};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    if (*row.at != '\0') args.insert(args.end(), {"--at", std::string(at) + row.at});
    ChildResult check = RunTool(args, row.tool == 0 ? Invocation() : As(row.tool));
    chmod("/tmp", 01777);
    unlink(path);
    if (row.localHour >= 0) PinLocalHour(10);

    EXPECT_EQ(host.results, std::vector<int>{row.result}) << host.child.out << host.child.err;
    EXPECT_EQ(check.exitCode, row.result == 0 ? 0 : 2) << check.out << check.err;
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

// No log file in the host's directory or its log_path, and nothing
// anywhere outside the check's scratch directory appears or changes, which
// is gone afterwards: an audit cannot mistake a check for a production
// load. Whoever runs it, wherever log_path points.
TEST_F(Tool, CheckLeavesNoTrace) {
  // A log_path on a read-only mount of this suite's own mount namespace.
  const std::string readOnly = "/mnt";
  ASSERT_EQ(mount("dce-test-logs", readOnly.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  WriteFile(readOnly + "/Quor_R12_20250101_090000.log", "an earlier production load\n");
  ASSERT_EQ(mount("none", readOnly.c_str(), "none", MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  const std::string shared = "/tmp/dce-test-shared-logs";
  mkdir(shared.c_str(), 0755);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  WriteFile(shared + "/Quor_R12_20250101_090000.log", "an earlier production load\n");
  mkdir((WorkDir() + "/logs").c_str(), 0755);
  chmod((WorkDir() + "/logs").c_str(), 0755);  // whatever the umask: the host's user reaches it
  WriteKeyFile(KeyRecord(1, 3, keyA) + KeyRecord(2, 4, keyB), 0644);  // root's: trusted by every user
  const struct {
    const char *name;
    std::string logPath;
    bool readOnly;
  } cases[] = {{"relative log_path", "logs", false},
               {"log_path /", "/", false},
               {"a root-owned 1777 log_path", shared, false},
               {"a read-only log_path", readOnly, true}};
  const Invocation asHostUser = As(kHostUser);
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  for (const auto &c : cases) {
    for (uid_t as : {uid_t{0}, kHostUser}) {
      const std::string name = std::string(c.name) + (as == 0 ? ", as root" : ", as the host's user");
      if (as != 0 && !anotherUser.CanRun(name)) continue;
      SCOPED_TRACE(name);
      WriteConfig(std::string(kFullConfig) + "log_path=" + c.logPath + "\n");
      std::string logDir = c.logPath[0] == '/' ? c.logPath : WorkDir() + "/" + c.logPath;
      // /tmp itself only: a checkout below /tmp is kept visible there.
      auto hostBefore = Snapshot(WorkDir()), tmpBefore = Snapshot("/tmp", false), sharedBefore = Snapshot(shared);
      auto readOnlyBefore = Snapshot(readOnly), rootBefore = RootEntries();
      const Invocation how = as == 0 ? Invocation() : asHostUser;
      for (const char *mode : {"--check", "--json", "--quiet"}) {
        ChildResult r = RunTool({mode, "--dir", WorkDir()}, how);
        EXPECT_LE(r.exitCode, 1) << mode << r.out << r.err;
        if (std::string(mode) == "--json") {
          ASSERT_FALSE(r.out.empty()) << r.err;
          json report = json::parse(r.out);
          std::string where = report["log_lines"];
          EXPECT_NE(where.find("in the check's scratch directory, removed when the check ended"), std::string::npos) << where;
          EXPECT_EQ(report["log_directory"]["path"], logDir);
          EXPECT_EQ(report["log_directory"]["exists"], true);
          if (c.readOnly) {
            EXPECT_EQ(report["log_directory"]["writable"], false);
          }
        }
        if (std::string(mode) == "--check" && c.readOnly) {
          EXPECT_NE(r.out.find("\nWARNING: log_path " + readOnly + " cannot take a new file of the host's user ("),
                    std::string::npos) << r.out;
        }
      }
      const std::vector<std::string> none;
      EXPECT_EQ(Differences(hostBefore, Snapshot(WorkDir())), none) << WorkDir();
      EXPECT_EQ(Differences(tmpBefore, Snapshot("/tmp", false)), none) << "/tmp";  // the scratch directory is gone
      EXPECT_EQ(Differences(sharedBefore, Snapshot(shared)), none) << shared;
      EXPECT_EQ(Differences(readOnlyBefore, Snapshot(readOnly)), none) << readOnly;
      EXPECT_EQ(Differences(rootBefore, RootEntries()), none) << "/";
    }
  }
  umount(readOnly.c_str());
  RemoveTree(shared);
  anotherUser.End();
}

// Report files are replaced whole, through a new file beside them: a link
// planted at the name is replaced, its target untouched; what is no regular
// file is refused without blocking; every outcome is written, and a file
// that cannot be written makes the run UNKNOWN.
TEST_F(Tool, ReportFilesAreReplacedWholeAndNeverFollowed) {
  const std::string report = WorkDir() + "/report.json", metrics = WorkDir() + "/dce_key.prom";
  const std::string victim = WorkDir() + "/root-only";
  for (const std::string &name : {report, metrics}) {
    SCOPED_TRACE(name);
    WriteFile(victim, "a root-only file\n", 0600);
    unlink(report.c_str());
    unlink(metrics.c_str());
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    ChildResult r = RunTool({"--check", "--dir", WorkDir(), "--json", "--output", report, "--prometheus", metrics});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(victim), "a root-only file\n");
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    unlink(name.c_str());
  }

  // An UNKNOWN run replaces an OK run's report and metrics.
  ASSERT_EQ(RunTool({"--check", "--dir", WorkDir(), "--json", "--output", report, "--prometheus", metrics}).exitCode, 0);
  EXPECT_EQ(json::parse(ReadFile(report))["status"], "OK");
  ChildResult unknown = RunTool({"--check", "--dir", WorkDir(), "--json", "--output", report, "--prometheus", metrics,
                                 "--library", "/nonexistent/libdce_key.so.1"});
  EXPECT_EQ(unknown.exitCode, 3);
  json after = json::parse(ReadFile(report));
  EXPECT_EQ(after["status"], "UNKNOWN");
  EXPECT_NE(after["problems"][0]["text"].get<std::string>().find("cannot load /nonexistent/libdce_key.so.1"),
            std::string::npos) << after.dump();
  EXPECT_NE(ReadFile(metrics).find("\ndce_key_check_status 3\n"), std::string::npos);

  // A write that fails, and targets refused: UNKNOWN with the reason, at once.
  const std::string fifo = WorkDir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } failures[] = {{{"--prometheus", "/nonexistent/dce_key.prom"}, "cannot write /nonexistent/dce_key.prom: cannot create"},
                  {{"--json", "--output", fifo}, fifo + " is not a regular file"},
                  {{"--prometheus", fifo}, fifo + " is not a regular file"},
                  {{"--json", "--output", WorkDir() + "/"}, "names no file"}};
  for (const auto &f : failures) {
    SCOPED_TRACE(f.reason);
    std::vector<std::string> args = {"--check", "--dir", WorkDir()};
    args.insert(args.end(), f.args.begin(), f.args.end());
    ChildResult r = RunTool(args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("DCE_KEY UNKNOWN - ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(f.reason), std::string::npos) << r.out;
  }
  EXPECT_TRUE(ListDir(WorkDir(), ".").empty()) << "a temporary file was left";
}

// SIGTERM, SIGINT or SIGQUIT in the middle of the call: the call's child
// and its scratch directory go with the tool, which ends as the signal ends
// it, and without a core dump, which would hold the simulated card's keys.
TEST_F(Tool, SignalMidCallLeavesNothingBehind) {
  for (int signal : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(signal);
    std::fflush(nullptr);
    pid_t tool = fork();
    if (tool == 0) {
      // Cores allowed, as far as this machine allows them, and written
      // here: the tool itself must forbid them.
      struct rlimit core;
      getrlimit(RLIMIT_CORE, &core);
      core.rlim_cur = core.rlim_max;
      setrlimit(RLIMIT_CORE, &core);
      if (chdir(WorkDir().c_str()) != 0) _exit(126);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(DCE_KEY_TOOL, DCE_KEY_TOOL, "--check", "--library", DCE_KEY_STUCK_LIBRARY, "--dir", WorkDir().c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    // The call has begun once its mark is in the scratch directory.
    bool started = false;
    for (int i = 0; i < 3000 && !started; ++i) {
      for (const std::string &name : ListDir("/tmp", "dce-key-check-")) {
        started |= testing_support::Exists("/tmp/" + name + "/stuck-call-started");
      }
      if (!started) usleep(10000);
    }
    if (!started) kill(tool, SIGKILL);
    kill(tool, signal);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(started) << "the call never began";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_EQ(ListDir(WorkDir(), "core"), std::vector<std::string>{});
    EXPECT_EQ(ListDir("/tmp", "dce-key-check-"), std::vector<std::string>{});
  }
}

TEST_F(Tool, DemoLeavesTmpAsItWas) {
  ChildResult refused = RunTool({"--demo"}, false);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("the demo cannot run: no private /tmp here (cannot create a mount namespace: "),
            std::string::npos)
      << refused.err;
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
