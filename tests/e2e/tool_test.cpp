// The operator's host tool, run as its users run it: the report, the
// pre-session check and its verdicts, the same verdict as a real host's,
// another half day, secrecy, safe report files, and that a check leaves no
// trace.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <regex>
#include <sched.h>
#include <set>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "include/dce_key.h"
#include "public/log/line/log_line.h"
#include "tests/e2e/host_harness.h"
#include "tests/support/another_user.h"
#include "tests/support/cannot_run.h"
#include "tests/support/no_namespaces.h"
#include "tools/dce-key-sim/frozen_clock.h"

using namespace e2e;
using nlohmann::json;
using testing_support::ChildResult;
using testing_support::Lines;
using testing_support::ListDir;
using testing_support::MakeDirectory;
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
constexpr uid_t kHostUser = testing_support::kAnotherUser;
constexpr gid_t kKeyGroup = 4343;
constexpr uid_t kStranger = testing_support::kThirdUser;  // neither root nor the host's user
const char kHostUserName[] = "dcehost";

// How the tool is started: by default as root, with the built library named.
struct Invocation {
  bool namespaces = true;  // false: where no namespace can be made
  uid_t as = 0;            // a user other than root runs it without privilege
  std::string tz;          // TZ for it, when not ""
  std::string tmpdir;      // TMPDIR for it, when not ""
  std::string tool = DCE_KEY_TOOL;
  bool namedLibrary = true;  // --library with the built one
  bool fullStdout = false;   // its standard output takes nothing (/dev/full)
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
    if (!how.tmpdir.empty()) setenv("TMPDIR", how.tmpdir.c_str(), 1);
    if (how.as != 0 && !Become(how.as, nullptr)) return 125;
    int full = how.fullStdout ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    if (how.fullStdout && (full < 0 || dup2(full, STDOUT_FILENO) != STDOUT_FILENO)) return 124;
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

// Prometheus's own checker on the metrics file `path`: exit status 0 when
// it accepts the file, 127 where promtool is not installed.
ChildResult Promtool(const std::string &path) {
  return RunInChild([&] {
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || dup2(in, STDIN_FILENO) != STDIN_FILENO) return 126;
    execlp("promtool", "promtool", "check", "metrics", static_cast<char *>(nullptr));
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
    std::string state =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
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
    if (found == after.end())
      names.push_back(name + " (gone)");
    else if (found->second != state)
      names.push_back(name + " (changed)");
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
    // The host's user must reach config.ini. The working directory stays
    // root's: a root host refuses config.ini in a directory that another
    // user owns. Rows whose host runs as the host's user give it to them.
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
    } files[] = {
        {"/etc/passwd", std::string(kHostUserName) + ":x:" + id + ":" + id + "::/nonexistent:/bin/false\n"},
        {"/etc/group", std::string(kHostUserName) + ":x:" + id + ":\ndcekeys:x:" + group + ":" + kHostUserName + "\n"}};
    for (const auto &f : files) {
      std::string copy = WorkDir() + "/" + (f.file + 5);
      WriteFile(copy, ReadFile(f.file) + f.line, 0644);
      if (mount(copy.c_str(), f.file, "none", MS_BIND, nullptr) != 0)
        return std::string("cannot bind ") + f.file + ": " + std::strerror(errno);
      m_namedUsers = true;
    }
    return "";
  }

  // How the host's user runs the tool: a copy of it with the library beside
  // it, where that user reaches them (the build tree may be out of reach).
  Invocation As(uid_t uid) {
    const std::string bin = WorkDir() + "/bin";
    if (!testing_support::Exists(bin)) {
      MakeDirectory(bin);
      WriteFile(bin + "/dce-key-sim", ReadFile(DCE_KEY_TOOL), 0755);
      WriteFile(bin + "/libdce_key.so.1", ReadFile(DCE_KEY_LIBRARY), 0644);
      const std::string share = std::string(DCE_KEY_TOOL).substr(0, std::string(DCE_KEY_TOOL).rfind('/')) + "/share";
      MakeDirectory(bin + "/share");
      MakeDirectory(bin + "/share/dce_key");
      WriteFile(bin + "/share/dce_key/config.ini", ReadFile(share + "/dce_key/config.ini"), 0644);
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

  // The local date of the fixture's key file, "YYYY-MM-DD", for an --at
  // that names that same file.
  std::string KeyFileDay() const {
    const std::string name = KeyPath().substr(std::string("/tmp/.dce_").size(), 8);
    return name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2);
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
  EXPECT_EQ(report["slots"][0],
            json::parse(R"({"slot": "A", "enabled": true, "method": 3, "fingerprint": ")" + Fingerprint(keyA) + "\"}"));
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

  for (const std::vector<std::string> &bad : {std::vector<std::string>{"--bogus"},
                                              {"--dir"},
                                              {"--library", "/nonexistent/libdce_key.so"},
                                              {"--demo", "--dir", "/"},
                                              {"--dir", "/nonexistent"},
                                              {"--at", "2026-02-30 09:00"},
                                              {"--at", "26-12-23 10:00"},
                                              {"--at", "0000-01-01 09:00"},
                                              {"--timeout", "0"},
                                              {"--timeout", "3601"},
                                              {"--timeout", "5s"}}) {
    ChildResult r = RunTool(bad);
    EXPECT_EQ(r.exitCode, 2) << bad[0];
    EXPECT_NE(r.err.find("dce-key-sim: "), std::string::npos) << bad[0];
  }
  ChildResult help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char *option :
       {"--library", "--dir", "--json", "--output", "--demo", "--check", "--at", "--quiet", "--prometheus",
        "--instance", "--schedule", "--timeout", "--version", "exit status", "dce-key-sim(1)"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // A version query opens no key file: the library's version is in its file.
  WriteKeyFile(KeyRecord(1, 3, keyA) + KeyRecord(2, 4, keyB), 0600);
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, "/tmp", IN_OPEN), 0);
  ChildResult version = RunTool({"--version", "--dir", WorkDir()});
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (char *at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(at)->len) {
      const inotify_event *event = reinterpret_cast<inotify_event *>(at);
      EXPECT_NE(std::string(event->len > 0 ? event->name : "").rfind(".dce_", 0), 0u) << "opened /tmp/" << event->name;
    }
  }
  close(watch);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.out.find("dce-key-sim " DCE_KEY_VERSION_STRING "\n"), std::string::npos);
  EXPECT_NE(version.out.find("library version: "), std::string::npos);
  EXPECT_NE(version.out.find(" V" DCE_KEY_VERSION_STRING ".0\nlibrary build date: "), std::string::npos) << version.out;
  // Without its library the tool still knows its own version, and says why
  // it knows no more.
  ChildResult alone = RunTool({"--version", "--library", "/nonexistent/libdce_key.so.1"});
  EXPECT_EQ(alone.exitCode, 0);
  EXPECT_NE(alone.out.find("dce-key-sim " DCE_KEY_VERSION_STRING "\n"), std::string::npos);
  EXPECT_NE(alone.out.find("library version: unknown (cannot load /nonexistent/libdce_key.so.1: "), std::string::npos)
      << alone.out;
}

TEST_F(Tool, CheckGivesTheVerdictOfTheNextLoad) {
  // --user takes only a user the system knows.
  std::string why = NameTheHostUser();
  if (!why.empty()) DCE_CANNOT_RUN(why);
  const std::string metrics = WorkDir() + "/dce_key.prom", jsonReport = WorkDir() + "/report.json";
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
    std::string hostDir = "";  // below WorkDir() for --dir, "" for WorkDir() itself
    long maxAge = -1;          // the most key_file_age may say, in seconds; -1: any
    std::string keyPath = "";  // "" for the suite's pinned half day
  };
  Invocation noNamespaces, badZone, endlessZone, alone, notUtf8Zone, longZone;
  noNamespaces.namespaces = false;
  longZone.tz = "CET-1CEST,M3.5.0," + std::string(70000, 'M');
  badZone.tz = "Nonsense/Zone";
  endlessZone.tz = "/dev/zero";
  notUtf8Zone.tz = "\xff\xfe";
  alone.tool = copied;
  alone.namedLibrary = false;
  const std::string both = KeyRecord(1, 3, keyA) + KeyRecord(2, 4, keyB);
  // A log_path that anyone may write to and rename in: the library keeps
  // its log out of it, though the host's user could create a file there.
  const std::string openLogs = WorkDir() + "/open-logs";
  mkdir(openLogs.c_str(), 0777);
  ASSERT_EQ(chmod(openLogs.c_str(), 0777), 0);
  // A case a row, as written: the formatter would give each field a line.
  // clang-format off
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
      // The first line stays short and its perfdata whole: a '|' is shown
      // as a broken bar, the long text in full below.
      {"a long DSTIP with a '|'", std::string(kFullConfig) + "DSTIP=239|" + std::string(200, '8') + "\n", both, {}, 1,
       "WARNING: the library warned: config.ini: DSTIP=\"239\u00a6" + std::string(200, '8') + "\" is malformed"},
      {"[Config] instead of [config]", "[Config]\nDSTIP=239.8.8.8\n", both, {}, 1,
       "WARNING: the level-2 destination IPv4 address (DSTIP) would be 0"},
      {"log_path missing", std::string(kFullConfig) + "log_path=/nonexistent/logs\n", both, {}, 1,
       "WARNING: log_path /nonexistent/logs does not exist: the host's log file would stay in its working directory"},
      // Paths as a reader expects them: no "." parts, no doubled slashes.
      {"log_path ./missing under --dir DIR/./", std::string(kFullConfig) + "log_path=./missing//logs\n", both,
       {"--dir", WorkDir() + "/./"}, 1,
       "WARNING: log_path " + WorkDir() + "/missing/logs does not exist: the host's log file would stay in its working directory"},
      {"log_path the library would not trust", std::string(kFullConfig) + "log_path=" + openLogs + "\n", both, {}, 1,
       "WARNING: log_path " + openLogs + " cannot take a new file of the host's user (directory " + openLogs +
           " is writable by others without the sticky bit (mode 0777)): the host's log file would stay in its working directory"},
      // The tool then takes UTC, not the suite's pinned zone: --at pins the
      // half day it names.
      {"TZ naming no zone", kFullConfig, both, {"--at", "2030-01-15 09:00"}, 1,
       "WARNING: TZ=\"Nonsense/Zone\" names no time zone: local time is taken as UTC", badZone, 0, 0644, "", -1,
       "/tmp/.dce_20300115_am.bin"},
      // Read no further than a zone file's magic number.
      {"TZ naming a device without end", kFullConfig, both, {"--at", "2030-01-15 09:00"}, 1,
       "WARNING: TZ=\"/dev/zero\" names no time zone: local time is taken as UTC", endlessZone, 0, 0644, "", -1,
       "/tmp/.dce_20300115_am.bin"},
      {"bad option", kFullConfig, both, {"--bogus"}, 3, "dce-key-sim: unknown option --bogus"},
      {"--at with a two-digit year", kFullConfig, both, {"--at", "26-12-23 10:00"}, 3,
       "UNKNOWN: --at takes a local time that exists, 'YYYY-MM-DD HH:MM[:SS]', not '26-12-23 10:00'"},
      // No real instant: not moved to one that is.
      {"--at February 30", kFullConfig, both, {"--at", "2026-02-30 09:00"}, 3,
       "UNKNOWN: --at takes a local time that exists, 'YYYY-MM-DD HH:MM[:SS]', not '2026-02-30 09:00'"},
      {"--at in year 0000", kFullConfig, both, {"--at", "0000-01-01 09:00"}, 3,
       "UNKNOWN: --at takes a local time that exists, 'YYYY-MM-DD HH:MM[:SS]', not '0000-01-01 09:00'"},
      {"named library cannot be loaded", kFullConfig, both, {"--library", "/nonexistent/libdce_key.so.1"}, 3,
       "UNKNOWN: cannot load /nonexistent/libdce_key.so.1"},
      {"--schedule naming no day", kFullConfig, both, {"--schedule", "Mon..Fry 08:30"}, 3,
       "UNKNOWN: --schedule takes 'DAYS HH:MM[,HH:MM...] [/DATES-FILE]', e.g. 'Mon..Fri 08:30,20:30', not 'Mon..Fry 08:30'"},
      {"--instance that a file name cannot hold", kFullConfig, both, {"--instance", "a/b"}, 3,
       "dce-key-sim: --instance takes letters, digits, '.', '_' and '-', not 'a/b'"},
      // Values long enough to exhaust a recursive match's stack.
      {"an --output whose value is the next option", kFullConfig, both, {"--output", "--check"}, 3,
       "dce-key-sim: --output needs a value, not the option --check"},
      {"a 70,000-byte --instance", kFullConfig, both, {"--instance", std::string(70000, 'a')}, 3,
       "dce-key-sim: --instance takes at most 4096 bytes, not 70000"},
      {"a 40,000-byte --schedule", kFullConfig, both, {"--schedule", "Mon " + std::string(39996, '1')}, 3,
       "dce-key-sim: --schedule takes at most 4096 bytes, not 40000"},
      {"a 70,000-byte TZ rule", kFullConfig, both, {"--at", "2030-01-15 09:00"}, 1,
       "WARNING: TZ=\"" + longZone.tz.substr(0, 40), longZone, 0, 0644, "", -1, "/tmp/.dce_20300115_am.bin"},
      // A build under test that gives the card other keys than the records.
      {"a library giving other methods and words", kFullConfig, both, {"--library", DCE_KEY_OTHER_KEYS_LIBRARY}, 2,
       "CRITICAL: the A slot would get method 9 and key " + Fingerprint(keyA) + ", but record 1 of the key file holds method 3 and key " + Fingerprint(keyA)},
      // The host's own load would fail the same way.
      {"production's library cannot be loaded", kFullConfig, both, {}, 2, "CRITICAL: cannot load libdce_key.so.1: ", alone},
      // No namespace, no mount, no privilege: the check needs none.
      {"no namespaces", kFullConfig, both, {}, 0, "", noNamespaces},
      // The trust rule depends on the effective user: the host's user is given.
      {"the host user's key file, checked as root", kFullConfig, both, {}, 2,
       "Refusing key file " + KeyPath() + ": it is owned by uid " + std::to_string(kHostUser) + ", not by root", {}, kHostUser},
      {"the host user's key file, checked as that user", kFullConfig, both, {"--user", std::to_string(kHostUser)}, 0, "", {}, kHostUser},
      // A user id that does not fit, or names no user, is no user: never
      // another id, such as root's.
      {"--user beyond the user ids", kFullConfig, both, {"--user", "4294967296"}, 3,
       "UNKNOWN: --user: no user 4294967296"},
      {"--user -1", kFullConfig, both, {"--user", "-1"}, 3, "UNKNOWN: --user: no user -1"},
      {"--user naming no user", kFullConfig, both, {"--user", "4999"}, 3, "UNKNOWN: --user: no user 4999"},
      // The library refuses such a config.ini as if there were none; so
      // does the check, which reads a copy.
      {"a world-writable config.ini", kFullConfig, both, {}, 2,
       "CRITICAL: the library would refuse " + WorkDir() + "/config.ini: it is writable by others", {}, 0, 0666},
      // Bytes that are not UTF-8 reach the reports, which stay valid JSON.
      {"a GBK section name in config.ini", "[\xc5\xe4\xd6\xc3]\nDSTIP=1.2.3.4\n" + std::string(kFullConfig), both, {},
       1, "WARNING: the library warned: config.ini: DSTIP in section [\xc5\xe4\xd6\xc3] is ignored; only [config] is read"},
      {"a --dir that is not UTF-8", kFullConfig, both, {}, 0, "", {}, 0, 0644, "host-\xff\xfe"},
      // Each metrics line whole, however long its host label.
      {"a long --dir", kFullConfig, both, {}, 0, "", {}, 0, 0644, std::string(200, 'd')},
      {"a TZ that is not UTF-8", kFullConfig, both, {"--at", KeyFileDay() + " 10:00"}, 1,
       "WARNING: TZ=\"\xff\xfe\" names no time zone: local time is taken as UTC", notUtf8Zone},
      // The key file's age is from when the check ran, not from --at.
      {"--at later in the same half day", kFullConfig, both, {"--at", KeyFileDay() + " 15:59:59"}, 0, "", {}, 0, 0644,
       "", 60},
  };
  // clang-format on
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  bool promtoolMissing = false;
  for (const Row &row : rows) {
    if (row.keyOwner != 0 && !anotherUser.CanRun(row.name)) continue;
    SCOPED_TRACE(row.name);
    const std::string hostDir = row.hostDir.empty() ? WorkDir() : WorkDir() + "/" + row.hostDir;
    mkdir(hostDir.c_str(), 0755);
    WriteFile(hostDir + "/config.ini", row.config, row.configMode);
    ASSERT_EQ(chmod((hostDir + "/config.ini").c_str(), row.configMode), 0);
    const std::string keyPath = row.keyPath.empty() ? KeyPath() : row.keyPath;
    unlink(keyPath.c_str());
    unlink(metrics.c_str());
    unlink(jsonReport.c_str());
    if (!row.keyFile.empty()) {
      WriteFile(keyPath, row.keyFile, 0600);
      ASSERT_EQ(chown(keyPath.c_str(), row.keyOwner, row.keyOwner), 0);
    }
    std::vector<std::string> args = {"--check", "--dir",  hostDir,    "--prometheus",
                                     metrics,   "--json", "--output", jsonReport};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    // A host of the host's user works in a directory of its own, where its
    // log file starts; a root host's stays root's.
    const bool asHostUser =
        row.extra.size() == 2 && row.extra[0] == "--user" && row.extra[1] == std::to_string(kHostUser);
    if (asHostUser) {
      ASSERT_EQ(chown(hostDir.c_str(), kHostUser, kHostUser), 0);
    }
    ChildResult r = RunTool(args, row.how);
    if (asHostUser && chown(hostDir.c_str(), 0, 0) != 0) ADD_FAILURE() << "cannot give " << hostDir << " back to root";
    EXPECT_EQ(r.exitCode, row.status) << r.out << r.err;
    static const char *const kNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    auto out = Lines(r.out);
    ASSERT_FALSE(out.empty()) << r.err;
    EXPECT_EQ(out[0].rfind(std::string("DCE_KEY ") + kNames[row.status] + " - ", 0), 0u) << out[0];
    EXPECT_EQ(out[0].find("2026-03-02"), std::string::npos) << "a time that was not asked for: " << out[0];
    EXPECT_LE(out[0].substr(0, out[0].find(" | ")).size(), 200u) << "a long first line: " << out[0];
    EXPECT_EQ(r.err.find('\33'), std::string::npos) << "colour on stderr";
    EXPECT_EQ(r.out.find('\33'), std::string::npos) << "colour on stdout";
    EXPECT_EQ(r.out.find("dce-key-check-"), std::string::npos) << "a scratch path in the verdict";
    if (row.status != 3) {
      EXPECT_TRUE(IsPluginLine(out[0])) << out[0];
      EXPECT_NE(out[0].find(" | slots_loaded="), std::string::npos) << out[0];
    } else if (out[0].find(" | ") != std::string::npos) {
      // No call, nothing seen: every value is unknown.
      EXPECT_TRUE(IsPluginLine(out[0])) << out[0];
      EXPECT_NE(out[0].find(" | slots_loaded=U;;1:;0;2 key_file_age=U;;;0 decoding=U;"), std::string::npos) << out[0];
    }
    // Long output: each problem on a line of its own, on standard output;
    // standard error holds only the tool's own errors.
    if (row.problem.empty()) {
      EXPECT_EQ(out.size(), 1u) << r.out;
      EXPECT_EQ(r.err, "");
      EXPECT_NE(out[0].find("(key file " + KeyPath() + " for "), std::string::npos) << out[0];
      EXPECT_NE(out[0].find(" | slots_loaded=2;;1:;0;2 key_file_age="), std::string::npos) << out[0];
      std::smatch age;
      if (row.maxAge >= 0) {
        ASSERT_TRUE(std::regex_search(out[0], age, std::regex(" key_file_age=([0-9]+)s;"))) << out[0];
        EXPECT_LE(std::stol(age[1]), row.maxAge) << out[0];
      }
    } else {
      bool found = false;
      for (std::size_t i = 1; i < out.size(); ++i) found |= out[i].find(row.problem) != std::string::npos;
      for (const std::string &line : Lines(r.err)) found |= line.find(row.problem) != std::string::npos;
      EXPECT_TRUE(found) << r.out << r.err;
      if (row.status != 3) {
        EXPECT_EQ(r.err.find("CRITICAL"), std::string::npos) << "a verdict on stderr";
      }
    }
    // Options refused as given leave no report files.
    if (row.problem.rfind("dce-key-sim: ", 0) != 0) {
      std::string prom = ReadFile(metrics);
      // The host label is the host's directory; the rows' directories hold
      // no UTF-8 beyond ASCII, so each byte above it is a \xNN, its
      // backslash escaped once more in the label.
      std::string host = "{host=\"" + WorkDir();
      if (!row.hostDir.empty()) host += "/";
      for (unsigned char byte : row.hostDir) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\\\x%02x", byte);
        host += byte < 0x80 ? std::string(1, static_cast<char>(byte)) : std::string(hex);
      }
      host += "\"";
      EXPECT_NE(prom.find("\ndce_key_check_status" + host + "} " + std::to_string(row.status) + "\n"),
                std::string::npos)
          << prom;
      // A check that made no call (its perfdata unknown) saw neither the
      // slots nor the key file: only its status may alert.
      bool looked = out[0].find("slots_loaded=U;") == std::string::npos;
      EXPECT_EQ(prom.find("\ndce_key_slot_loaded" + host + ",slot=\"A\"} ") != std::string::npos, looked) << prom;
      EXPECT_EQ(prom.find("\ndce_key_decoding" + host + "} ") != std::string::npos, looked) << prom;
      EXPECT_EQ(prom.find("\ndce_key_file_mtime_seconds" + host + "} ") != std::string::npos, looked) << prom;
      EXPECT_NE(prom.find("\ndce_key_check_timestamp_seconds" + host + "} "), std::string::npos);
      ChildResult checked = Promtool(metrics);
      promtoolMissing |= checked.exitCode == 127;
      if (checked.exitCode != 127) {
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err << prom;
      }
      EXPECT_TRUE(ListDir(WorkDir(), ".dce_key.prom.").empty()) << "a temporary file was left";
      // Valid JSON, whatever bytes the host's files hold: the parser
      // refuses what is not UTF-8.
      json report;
      EXPECT_NO_THROW(report = json::parse(ReadFile(jsonReport))) << ReadFile(jsonReport);
      EXPECT_EQ(report["status"], kNames[row.status]);
    }
    if (!row.hostDir.empty()) RemoveTree(hostDir);
    if (!row.keyPath.empty()) unlink(row.keyPath.c_str());
  }
  if (promtoolMissing) {
    DCE_CANNOT_RUN("promtool is not installed (scripts/ensure-deps build installs the prometheus package)");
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
    uid_t host;       // the host's user, 0 for root
    bool withGroups;  // the host runs with the user's groups (a service's User=)
    uid_t tool;       // who runs the check
    std::vector<std::string> extra;
    int localHour;   // the hour of the host's clock, -1 for the suite's
    const char *at;  // --at's time of day on that date, "" for none
    bool evening;    // the key file is the evening one
    int result;      // what both must find: 0 loads, -1 fails
    mode_t configMode = 0644;
    mode_t tmpMode = 01777;  // of the directory that holds the key file
    std::string config = kFullConfig;
    mode_t workDirMode = 0755;                    // of the host's working directory
    int status = -1;                              // the check's, when not the one `result` gives
    std::string hostShows = "";                   // a text on the host's standard output
    std::string checkShows = "";                  // a text in the check's verdict
    std::function<void(std::time_t)> plant = {};  // another user's entries for the host's second
    std::string tmpdir = "";                      // the check's TMPDIR, when not ""
  };
  // Another user's entry at the name the host's log file takes at the
  // second `at`, to which the host's clock is then pinned, in `dir`: a
  // file, or a link with `links`.
  auto plantLogs = [](const std::string &dir, bool links) {
    return [dir, links](std::time_t at) {
      std::tm local;
      localtime_r(&at, &local);
      const std::string path = Quor_R12::LogFileName(dir, local);
      if (links) {
        ASSERT_EQ(symlink("/nonexistent", path.c_str()), 0);
      } else {
        WriteFile(path, "", 0644);
      }
      ASSERT_EQ(lchown(path.c_str(), kStranger, kStranger), 0);
    };
  };
  const std::string ownTmp = WorkDir() + "/host-tmp";
  ASSERT_EQ(mkdir(ownTmp.c_str(), 0700), 0);
  ASSERT_EQ(chown(ownTmp.c_str(), kHostUser, kHostUser), 0);
  const std::string stickyLogs = WorkDir() + "/sticky-logs";
  ASSERT_EQ(mkdir(stickyLogs.c_str(), 0755), 0);
  ASSERT_EQ(chmod(stickyLogs.c_str(), 01777), 0);
  // Exactly as much as the library reads, most of it a comment.
  std::string biggest = kFullConfig;
  biggest += "#" + std::string((std::size_t{1} << 20) - biggest.size() - 2, 'x') + "\n";
  const std::string malformedPort = std::string(kFullConfig) + "DSTPORT=12x81\n";
  // A case a row, as written: the formatter would give each field a line.
  // clang-format off
  const Row rows[] = {
      {"a root-owned 0644 key file, checked as the unprivileged host user", 0, 0, 0644, kHostUser, false, kHostUser,
       {}, -1, "", false, 0},
      {"a key file readable through a supplementary group, --user", 0, kKeyGroup, 0640, kHostUser, true, 0,
       {"--user", kHostUserName}, -1, "", false, 0},
      {"the host user's own file", kHostUser, kHostUser, 0600, kHostUser, false, kHostUser, {}, -1, "", false, 0},
      {"another user's file", kStranger, kStranger, 0600, kHostUser, false, kHostUser, {}, -1, "", false, -1},
      {"--at 15:59:59 with the evening file only", 0, 0, 0600, 0, false, 0, {}, 15, "15:59:59", true, -1},
      {"--at 16:00:00 with the evening file", 0, 0, 0600, 0, false, 0, {}, 16, "16:00:00", true, 0},
      {"a world-writable config.ini", 0, 0, 0600, 0, false, 0, {}, -1, "", false, -1, 0666},
      {"the key file's directory without its sticky bit", 0, 0, 0600, 0, false, 0, {}, -1, "", false, -1, 0644,
       0777},
      {"a config.ini of the most bytes the library reads", 0, 0, 0644, kHostUser, false, kHostUser, {}, -1, "", false,
       0, 0644, 01777, biggest},
      // Every value is judged, whatever the host's mask lets it show.
      {"DSTPORT=12x81 under log_level 0", 0, 0, 0644, kHostUser, false, kHostUser, {}, -1, "", false, 0, 0644, 01777,
       malformedPort + "log_level=0\n", 0755, 1, "", "is malformed, expected a decimal number 0 to 65535 (the host's log_level 0 would not show it)"},
      {"DSTPORT=12x81 under log_level 4", 0, 0, 0644, kHostUser, false, kHostUser, {}, -1, "", false, 0, 0644, 01777,
       malformedPort + "log_level=4\n", 0755, 1, "", "(the host's log_level 4 would not show it)"},
      {"DSTPORT=12x81 under log_level 15", 0, 0, 0644, kHostUser, false, kHostUser, {}, -1, "", false, 0, 0644, 01777,
       malformedPort + "log_level=15\n", 0755, 1, "config.ini: DSTPORT=\"12x81\" is malformed",
       "config.ini: DSTPORT=\"12x81\" is malformed, expected a decimal number 0 to 65535\n"},
      {"no [config] section", 0, 0, 0644, kHostUser, false, kHostUser, {}, -1, "", false, 0, 0644, 01777,
       "[Config]\nDSTIP=239.8.8.8\n", 0755, 1, "config.ini has no [config] section",
       "WARNING: the library warned: config.ini has no [config] section: every setting takes its default\n"},
      // The copy's mask is the one the library reads from any text, with
      // the error and warning bits: the reasons and the other warnings show.
      {"log_level=abc and a group-writable key file", 0, 0, 0620, 0, false, 0, {}, -1, "", false, -1, 0644, 01777,
       std::string(kFullConfig) + "log_level=abc\n", 0755, 2, "log_level=\"abc\" is malformed",
       "CRITICAL: the load would fail: Refusing key file "},
      {"log_level=0x0f and DSTPORT=12x81", 0, 0, 0600, 0, false, 0, {}, -1, "", false, 0, 0644, 01777,
       malformedPort + "log_level=0x0f\n", 0755, 1, "config.ini: log_level=\"0x0f\" is malformed, expected a decimal mask of 1, 2, 4, 8 and 16",
       "config.ini: DSTPORT=\"12x81\" is malformed, expected a decimal number 0 to 65535 (the host's log_level 0 would not show it)"},
      {"log_level=1.5 and DSTPORT=12x81", 0, 0, 0600, 0, false, 0, {}, -1, "", false, 0, 0644, 01777,
       malformedPort + "log_level=1.5\n", 0755, 1, "config.ini: log_level=\"1.5\" is malformed",
       "WARNING: the library warned: config.ini: log_level=\"1.5\" is malformed, expected a decimal mask of 1, 2, 4, 8 and 16\n"},
      {"an empty log_level and DSTPORT=12x81", 0, 0, 0600, 0, false, 0, {}, -1, "", false, 0, 0644, 01777,
       malformedPort + "log_level=\n", 0755, 1, "config.ini: log_level=\"\" is malformed",
       "config.ini: DSTPORT=\"12x81\" is malformed, expected a decimal number 0 to 65535 (the host's log_level 0 would not show it)"},
      // An entry the library refuses at a name its log file may take.
      {"another user's files at the log file's names", 0, 0, 0600, 0, false, 0, {}, -1, "", false, 0, 0644, 01777,
       kFullConfig, 0755, 1, "fopen: Quor_R12_", "WARNING: the library would refuse " + WorkDir() + "/Quor_R12_",
       plantLogs(WorkDir(), false)},
      {"another user's links at the log file's names in a sticky log_path", 0, 0, 0600, 0, false, 0, {}, -1, "", false, 0, 0644, 01777,
       std::string(kFullConfig) + "log_path=" + stickyLogs + "\n", 0755, 1, "stays where it is: cannot open Quor_R12_",
       "it is a symbolic link, which is never followed", plantLogs(stickyLogs, true)},
      // The host needs no file of its own in /tmp; nor does the check.
      {"a /tmp the host's user cannot write, with TMPDIR", 0, 0, 0644, kHostUser, false, kHostUser, {}, -1, "", false, 0,
       0644, 01755, kFullConfig, 0755, -1, "", "DCE_KEY OK - ", {}, ownTmp},
      {"a working directory the host's user cannot write", 0, 0, 0644, kHostUser, false, kHostUser, {}, -1, "", false,
       0, 0644, 01777, kFullConfig, 0555, 1, "fopen: ", "would print \"fopen: … failed\" and lose its version line"},
  };
  // clang-format on
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  for (const Row &row : rows) {
    const bool otherUsers = row.keyOwner != 0 || row.keyGroup != 0 || row.host != 0 || row.tool != 0 || row.plant;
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
    WriteConfig(row.config);
    // An earlier row's log file of the same second would take the host's lines.
    for (const std::string &log : LogFiles()) unlink((WorkDir() + "/" + log).c_str());
    ASSERT_EQ(chmod((WorkDir() + "/config.ini").c_str(), row.configMode), 0);
    ASSERT_EQ(chmod("/tmp", row.tmpMode), 0);
    ASSERT_EQ(chmod(WorkDir().c_str(), row.workDirMode), 0);
    // Such a host's working directory is its own, as on a real host, where
    // its log file starts.
    if (row.host != 0) {
      ASSERT_EQ(chown(WorkDir().c_str(), row.host, row.host), 0);
    }

    if (row.plant) row.plant(now);
    sim_card::Reset(card);
    LoadResult host = Load([&](InitFunction init, std::vector<int> &results) {
      if (row.plant) dce_key_sim::FreezeClock(now);
      if (row.host != 0 && !Become(row.host, row.withGroups ? kHostUserName : nullptr)) return;
      results.push_back(init(card));
    });
    std::vector<std::string> args = {"--check", "--dir", WorkDir()};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    if (*row.at != '\0') args.insert(args.end(), {"--at", std::string(at) + row.at});
    Invocation how = row.tool == 0 ? Invocation() : As(row.tool);
    how.tmpdir = row.tmpdir;
    ChildResult check = RunTool(args, how);
    chmod("/tmp", 01777);
    chmod(WorkDir().c_str(), 0755);
    if (chown(WorkDir().c_str(), 0, 0) != 0) ADD_FAILURE() << "cannot give " << WorkDir() << " back to root";
    unlink(path);
    if (row.localHour >= 0) PinLocalHour(10);
    for (const std::string &log : testing_support::ListDir(stickyLogs)) unlink((stickyLogs + "/" + log).c_str());

    EXPECT_EQ(host.results, std::vector<int>{row.result}) << host.child.out << host.child.err;
    EXPECT_EQ(check.exitCode, row.status >= 0 ? row.status : row.result == 0 ? 0 : 2) << check.out << check.err;
    EXPECT_NE(host.child.out.find(row.hostShows), std::string::npos) << host.child.out;
    EXPECT_NE(check.out.find(row.checkShows), std::string::npos) << check.out;
  }
  anotherUser.End();
}
// --at checks the key file that the library's own rule names for that
// local time, and every report says which time and zone it used. A slot's
// fingerprint is that of the key the card got, even when the key file
// changed after the check looked at it.
TEST_F(Tool, AtChecksTheHalfDayOfAnyLocalTime) {
  WriteFile("/tmp/.dce_20300115_am.bin", KeyRecord(1, 5, keyA) + KeyRecord(2, 5, keyA), 0600);
  WriteFile("/tmp/.dce_20300115_pm.bin", KeyRecord(1, 6, keyB) + KeyRecord(2, 6, keyB), 0600);
  // Put in place of the morning file inside the call (see swapping_library.cpp).
  const std::string swapped = "/tmp/.dce_20300115_am.bin.next";
  const struct {
    const char *at;
    const char *path;
    std::string fingerprint;
    int method;
    const char *library = DCE_KEY_LIBRARY;
  } cases[] = {{"2030-01-15 15:59:59", "/tmp/.dce_20300115_am.bin", Fingerprint(keyA), 5},
               {"2030-01-15 16:00:00", "/tmp/.dce_20300115_pm.bin", Fingerprint(keyB), 6},
               {"2030-01-15 16:00", "/tmp/.dce_20300115_pm.bin", Fingerprint(keyB), 6},
               {"2030-01-15 10:00:00", "/tmp/.dce_20300115_am.bin", Fingerprint(keyB), 6, DCE_KEY_SWAPPING_LIBRARY}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.at) + " " + c.library);
    WriteFile(swapped, KeyRecord(1, 6, keyB) + KeyRecord(2, 6, keyB), 0600);
    ChildResult r = RunTool({"--dir", WorkDir(), "--at", c.at, "--json", "--library", c.library});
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
  unlink(swapped.c_str());
}

// The metrics of a fleet: a series is named by what was checked, never by
// when, so every run of a host's check writes the same series (another
// half day, another key file, another verdict); two hosts' checks on one
// machine write their own series to their own default files; the demo says
// it is one; and --schedule names the next due check.
TEST_F(Tool, MetricsKeepEachHostsSeriesFromRunToRun) {
  // The series of a metrics text: each sample's name and labels.
  auto series = [](const std::string &text) {
    std::set<std::string> names;
    for (const std::string &line : Lines(text)) {
      if (!line.empty() && line[0] != '#') names.insert(line.substr(0, line.rfind(' ')));
    }
    return names;
  };
  // The default file's name: the host's directory, '/' made '_'.
  std::string stem = WorkDir().substr(1);
  std::replace(stem.begin(), stem.end(), '/', '_');
  const std::string dir = WorkDir() + "/textfile", mine = dir + "/dce_key_" + stem + ".prom";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile("/tmp/.dce_20300115_am.bin", KeyRecord(1, 5, keyA) + KeyRecord(2, 5, keyB), 0600);
  std::set<std::string> first;
  // The morning's OK, then the missing afternoon file's CRITICAL.
  for (const char *at : {"2030-01-15 09:00", "2030-01-15 21:00"}) {
    SCOPED_TRACE(at);
    ChildResult r = RunTool({"--check", "--dir", WorkDir(), "--at", at, "--prometheus", dir + "/"});
    EXPECT_EQ(r.exitCode, std::string(at).find("09:00") != std::string::npos ? 0 : 2) << r.out << r.err;
    std::set<std::string> now = series(ReadFile(mine));
    if (first.empty()) first = now;
    EXPECT_EQ(now, first);
  }
  const std::string host = "host=\"" + WorkDir() + "\"";
  EXPECT_EQ(first, (std::set<std::string>{
                       "dce_key_check_status{" + host + "}", "dce_key_slot_loaded{" + host + ",slot=\"A\"}",
                       "dce_key_slot_loaded{" + host + ",slot=\"B\"}", "dce_key_decoding{" + host + "}",
                       "dce_key_file_mtime_seconds{" + host + "}", "dce_key_check_timestamp_seconds{" + host + "}",
                       "dce_key_check_at_seconds{" + host + "}", "dce_key_check_utc_offset_seconds{" + host + "}",
                       "dce_key_check_info{" + host + ",mode=\"check\"}"}));

  // A second host's check on the same machine, named by --instance, on its
  // own schedule: its own file and series, the first one's left as they were.
  std::string before = ReadFile(mine);
  ChildResult other = RunTool({"--check", "--dir", WorkDir(), "--at", "2030-01-15 09:00", "--instance", "night-desk",
                               "--schedule", "Mon..Fri 08:30,20:30", "--prometheus", dir});
  EXPECT_EQ(other.exitCode, 0) << other.out << other.err;
  EXPECT_EQ(ReadFile(mine), before);
  std::string theirs = ReadFile(dir + "/dce_key_night-desk.prom");
  for (const std::string &name : series(theirs))
    EXPECT_NE(name.find("{host=\"night-desk\""), std::string::npos) << name;
  // The next Monday-to-Friday 08:30 or 20:30 after the run, within the
  // weekend's 60 hours.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(theirs, m, std::regex("\ndce_key_check_timestamp_seconds\\{[^}]*\\} ([0-9]+)\n")));
  std::time_t ran = std::stoll(m[1].str());
  ASSERT_TRUE(std::regex_search(theirs, m, std::regex("\ndce_key_check_next_due_seconds\\{[^}]*\\} ([0-9]+)\n")))
      << theirs;
  std::time_t due = std::stoll(m[1].str());
  std::tm local = {};
  localtime_r(&due, &local);
  EXPECT_GT(due, ran);
  EXPECT_LE(due, ran + 60 * 3600);
  EXPECT_TRUE(local.tm_wday >= 1 && local.tm_wday <= 5) << local.tm_wday;
  EXPECT_TRUE((local.tm_hour == 8 || local.tm_hour == 20) && local.tm_min == 30 && local.tm_sec == 0) << due;

  // The demo's metrics and report say it is the demo, in a file of its own.
  ChildResult demo = RunTool({"--demo", "--quiet", "--json", "--prometheus", dir});
  EXPECT_EQ(demo.exitCode, 0) << demo.err;
  EXPECT_EQ(json::parse(demo.out)["mode"], "demo");
  EXPECT_EQ(ReadFile(mine), before);
  std::set<std::string> demoSeries = series(ReadFile(dir + "/dce_key_demo.prom"));
  EXPECT_EQ(demoSeries.count("dce_key_check_info{host=\"demo\",mode=\"demo\"}"), 1u)
      << testing::PrintToString(demoSeries);
  unlink("/tmp/.dce_20300115_am.bin");
}

TEST_F(Tool, NoModeShowsKeyMaterial) {
  std::string output = WorkDir() + "/report", metrics = WorkDir() + "/metrics.prom";
  std::string everything;
  for (const std::vector<std::string> &args : {std::vector<std::string>{},
                                               {"--json"},
                                               {"--json", "--output", output},
                                               {"--output", output},
                                               {"--check"},
                                               {"--check", "--json", "--output", output, "--prometheus", metrics},
                                               {"--quiet"},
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
  chmod((WorkDir() + "/logs").c_str(), 0755);                         // whatever the umask: the host's user reaches it
  WriteKeyFile(KeyRecord(1, 3, keyA) + KeyRecord(2, 4, keyB), 0644);  // root's: trusted by every user
  // Put in place of the morning file inside the call (see swapping_library.cpp).
  const std::string swapped = "/tmp/.dce_20300115_am.bin.next";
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
          EXPECT_NE(where.find("in the check's scratch directory, removed when the check ended"), std::string::npos)
              << where;
          EXPECT_EQ(report["log_directory"]["path"], logDir);
          EXPECT_EQ(report["log_directory"]["exists"], true);
          if (c.readOnly) {
            EXPECT_EQ(report["log_directory"]["writable"], false);
          }
        }
        if (std::string(mode) == "--check" && c.readOnly) {
          EXPECT_NE(r.out.find("\nWARNING: log_path " + readOnly + " cannot take a new file of the host's user ("),
                    std::string::npos)
              << r.out;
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

// What is at each path below `dirs` (deep): type, owner, mode, a link's
// target and a file's bytes; no times.
// The whole state of everything below `dir`: mode, owner, a link's target
// and a digest of a file's bytes (so that a failure shows no key).
void AddInventory(const std::string &dir, std::map<std::string, std::string> *found) {
  for (const std::string &name : ListDir(dir)) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string state = std::to_string(st.st_mode) + " uid " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof target);
      state += " -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
      state += " " + Fingerprint(ReadFile(path));
    } else if (S_ISDIR(st.st_mode)) {
      AddInventory(path, found);
    }
    (*found)[path] = state;
  }
}

// What a report target could change: the names and types in /tmp, where a
// checkout or another run may live and change inside, and the whole state
// of the directories `dirs`.
std::map<std::string, std::string> Inventory(const std::vector<std::string> &dirs) {
  std::map<std::string, std::string> found;
  for (const std::string &name : ListDir("/tmp")) {
    struct stat st;
    if (lstat(("/tmp/" + name).c_str(), &st) == 0) found["/tmp/" + name] = std::to_string(st.st_mode & S_IFMT);
  }
  for (const std::string &dir : dirs) AddInventory(dir, &found);
  return found;
}

// This test's own /dev, in its mount namespace: a stand-in for the
// machine's, with the links and the devices a system has. The devices are
// the machine's own, bound in: a user without privilege may not make a
// device node, and one made in a user namespace could not be opened.
class PrivateDev {
 public:
  PrivateDev() {
    const char *const devices[] = {"/dev/null", "/dev/full"};
    int machines[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) machines[i] = open(devices[i], O_PATH | O_CLOEXEC);
    if (mount("dce-test-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755,size=1m") != 0) {
      m_why = std::string("cannot mount a private /dev: ") + std::strerror(errno);
    } else {
      m_mounted = true;
      if (symlink("/proc/self/fd/1", "/dev/stdout") != 0 || symlink("/proc/self/fd/2", "/dev/stderr") != 0)
        m_why = std::string("cannot link /dev/stdout and /dev/stderr: ") + std::strerror(errno);
      for (int i = 0; i < 2 && m_why.empty(); ++i) {
        const std::string from = "/proc/self/fd/" + std::to_string(machines[i]);
        int stub = open(devices[i], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (stub >= 0) close(stub);
        if (machines[i] < 0 || stub < 0 || mount(from.c_str(), devices[i], "none", MS_BIND, nullptr) != 0)
          m_why = std::string("cannot bind ") + devices[i] + " into it: " + std::strerror(errno);
      }
    }
    for (int fd : machines) {
      if (fd >= 0) close(fd);
    }
  }
  ~PrivateDev() {
    if (m_mounted) umount2("/dev", MNT_DETACH);
  }
  const std::string &Why() const { return m_why; }

 private:
  bool m_mounted = false;
  std::string m_why;
};

// Report files are replaced whole, through a new file beside them: a link
// planted at the name in a directory that others may write is replaced, its
// target untouched; a stream target (standard output, a pipe, a device, a
// link to one) is written as a stream and stays what it was; an operator's
// own link leads to the file it replaces; a directory reached through
// another user's link is refused. What is no file to write is refused
// without blocking; every outcome is written, and a file that cannot be
// written makes the run UNKNOWN.
TEST_F(Tool, ReportFilesAreReplacedWholeAndNeverFollowed) {
  // Where others may plant links: a sticky directory that all may write.
  const std::string shared = WorkDir() + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string report = shared + "/report.json", metrics = shared + "/dce_key.prom";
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

  // Each target as root: the report reaches it, and nothing else that it
  // could reach (the names in /tmp, the directories of the rows, /dev)
  // changes.
  PrivateDev dev;
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  const std::string fifo = WorkDir() + "/read-fifo", published = WorkDir() + "/published.prom";
  const std::string elsewhere = WorkDir() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  WriteFile(elsewhere + "/passwd", "a system file\n", 0644);
  WriteFile(published, "an earlier check\n", 0644);
  const std::string kMetrics = "\ndce_key_check_status{host=\"" + WorkDir() + "\"} 0\n", kJson = "\"status\": \"OK\"";
  const std::string kTable = "\nverdict:    OK\n";
  const struct {
    const char *name;
    std::vector<std::string> args;
    std::function<void()> plant;  // what is there before the run
    std::string where;            // "out", "err", "fifo", or the file the report reaches
    std::string reason;           // for a refused target, what the status line says
    bool needsDev = false, needsAnotherUser = false;
    bool report = false;  // a report, not a check: the library's lines are shown, apart from it
  } targets[] = {
      {"-", {"--json", "--output", "-"}, [] {}, "out", ""},
      {"-, a report", {"--output", "-"}, [] {}, "out", "", false, false, true},
      {"/dev/stdout, a JSON report", {"--json", "--output", "/dev/stdout"}, [] {}, "out", "", true, false, true},
      {"/dev/stdout", {"--prometheus", "/dev/stdout"}, [] {}, "out", "", true},
      {"/dev/stderr", {"--prometheus", "/dev/stderr"}, [] {}, "err", "", true},
      {"/dev/null", {"--json", "--output", "/dev/null"}, [] {}, "", "", true},
      {"a pipe with a reader", {"--prometheus", fifo}, [] {}, "fifo", ""},
      {"a link to /proc/self/fd/1",
       {"--prometheus", WorkDir() + "/stdout"},
       [&] { ASSERT_EQ(symlink("/proc/self/fd/1", (WorkDir() + "/stdout").c_str()), 0); },
       "out",
       ""},
      {"an operator's own link",
       {"--prometheus", WorkDir() + "/own.prom"},
       [&] { ASSERT_EQ(symlink(published.c_str(), (WorkDir() + "/own.prom").c_str()), 0); },
       published,
       ""},
      {"a planted link in a sticky directory",
       {"--prometheus", shared + "/planted.prom"},
       [&] { ASSERT_EQ(symlink((elsewhere + "/passwd").c_str(), (shared + "/planted.prom").c_str()), 0); },
       shared + "/planted.prom",
       ""},
      {"a directory reached through another user's link",
       {"--prometheus", shared + "/reports/passwd"},
       [&] {
         ASSERT_EQ(symlink(elsewhere.c_str(), (shared + "/reports").c_str()), 0);
         ASSERT_EQ(lchown((shared + "/reports").c_str(), kStranger, kStranger), 0);
       },
       "",
       shared + "/reports is refused: link " + shared + "/reports is owned by uid " + std::to_string(kStranger),
       false,
       true},
  };
  std::vector<std::string> passedOver;
  for (const auto &t : targets) {
    if ((t.needsDev && !dev.Why().empty()) || (t.needsAnotherUser && !anotherUser.CanRun(t.name))) {
      passedOver.push_back(t.name);
      continue;
    }
    SCOPED_TRACE(t.name);
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    t.plant();
    auto before = Inventory({WorkDir(), "/dev"});
    std::vector<std::string> args = {"--dir", WorkDir()};
    if (!t.report) args.insert(args.begin(), "--check");
    args.insert(args.end(), t.args.begin(), t.args.end());
    ChildResult r = RunTool(args);
    std::string piped;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) piped.append(buffer, static_cast<std::size_t>(n));
    close(reader);
    auto after = Inventory({WorkDir(), "/dev"});
    EXPECT_EQ(r.exitCode, t.reason.empty() ? 0 : 3) << r.out << r.err;
    if (!t.reason.empty()) {
      EXPECT_NE(r.out.find(t.reason), std::string::npos) << r.out;
    }
    const std::string expected = t.args[0] == "--json" ? kJson : t.args[0] == "--output" ? kTable : kMetrics;
    const std::string reached = t.where == "out"    ? r.out
                                : t.where == "err"  ? r.err
                                : t.where == "fifo" ? piped
                                : t.where.empty()   ? expected
                                                    : ReadFile(t.where);
    EXPECT_NE(reached.find(expected), std::string::npos) << t.where << ": " << reached;
    if (t.report) {  // standard output holds the report alone
      EXPECT_NE(r.err.find("exanic dce version is"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("\33["), std::string::npos) << r.out;
      if (t.args[0] == "--json") {
        EXPECT_TRUE(json::accept(r.out)) << r.out;
      }
    }
    if (t.where[0] == '/') {
      struct stat st;
      ASSERT_EQ(lstat(t.where.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      before.erase(t.where);
      after.erase(t.where);
    }
    EXPECT_EQ(after, before);
    for (const char *name : {"/stdout", "/own.prom"}) unlink((WorkDir() + name).c_str());
    for (const char *name : {"/planted.prom", "/reports"}) unlink((shared + name).c_str());
  }
  unlink(fifo.c_str());

  // A user who owns a directory on the path swaps a directory below it for
  // her link to a root-only directory, over and over: no run writes there.
  if (anotherUser.CanRun("a directory swapped for another user's link")) {
    const std::string hers = WorkDir() + "/hers", victimDir = WorkDir() + "/root-only-dir";
    ASSERT_EQ(mkdir(victimDir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(hers.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((hers + "/reports").c_str(), 0755), 0);
    ASSERT_EQ(symlink(victimDir.c_str(), (hers + "/swap").c_str()), 0);
    for (const char *name : {"", "/reports", "/swap"})
      ASSERT_EQ(lchown((hers + name).c_str(), kStranger, kStranger), 0);
    std::fflush(nullptr);
    pid_t swapper = fork();
    if (swapper == 0) {
      if (!Become(kStranger, nullptr)) _exit(125);
      for (;;) renameat2(AT_FDCWD, (hers + "/reports").c_str(), AT_FDCWD, (hers + "/swap").c_str(), RENAME_EXCHANGE);
    }
    ASSERT_GT(swapper, 0);
    // 300 runs, or as many as 20 s take where each run is slow (valgrind).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int run = 0;
    for (; run < 300 && std::chrono::steady_clock::now() < until && ListDir(victimDir).empty(); ++run) {
      RunTool({"--check", "--dir", WorkDir(), "--json", "--output", hers + "/reports/x.json", "--prometheus",
               hers + "/reports/x.prom"});
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_EQ(ListDir(victimDir), std::vector<std::string>{}) << "written into " << victimDir << " on run " << run;
    RemoveTree(hers);
    RemoveTree(victimDir);
  }

  // An UNKNOWN run replaces an OK run's report and metrics.
  ASSERT_EQ(RunTool({"--check", "--dir", WorkDir(), "--json", "--output", report, "--prometheus", metrics}).exitCode,
            0);
  EXPECT_EQ(json::parse(ReadFile(report))["status"], "OK");
  ChildResult unknown = RunTool({"--check", "--dir", WorkDir(), "--json", "--output", report, "--prometheus", metrics,
                                 "--library", "/nonexistent/libdce_key.so.1"});
  EXPECT_EQ(unknown.exitCode, 3);
  json after = json::parse(ReadFile(report));
  EXPECT_EQ(after["status"], "UNKNOWN");
  EXPECT_NE(after["problems"][0]["text"].get<std::string>().find("cannot load /nonexistent/libdce_key.so.1"),
            std::string::npos)
      << after.dump();
  EXPECT_NE(ReadFile(metrics).find("\ndce_key_check_status{host=\"" + WorkDir() + "\"} 3\n"), std::string::npos);

  // A write that fails, and targets refused: UNKNOWN with the reason, at once.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);  // no one reads it now
  Invocation fullStdout;
  fullStdout.fullStdout = true;
  const struct {
    std::vector<std::string> args;
    std::string reason;
    Invocation how = {};
  } failures[] = {
      {{}, "dce-key-sim: cannot write the status line: No space left on device", fullStdout},
      {{"--prometheus", "/nonexistent/dce_key.prom"}, "cannot write /nonexistent/dce_key.prom: cannot create"},
      {{"--json", "--output", fifo}, fifo + " is a pipe or socket that no one reads"},
      {{"--prometheus", fifo}, fifo + " is a pipe or socket that no one reads"},
      {{"--json", "--output", WorkDir()}, WorkDir() + " is not a regular file"},
      {{"--json", "--output", WorkDir() + "/"}, "names no file"}};
  for (const auto &f : failures) {
    SCOPED_TRACE(f.reason);
    if (f.how.fullStdout && !dev.Why().empty()) {
      passedOver.push_back("standard output on /dev/full");
      continue;
    }
    std::vector<std::string> args = {"--check", "--dir", WorkDir()};
    args.insert(args.end(), f.args.begin(), f.args.end());
    ChildResult r = RunTool(args, f.how);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    if (f.how.fullStdout) {
      EXPECT_NE(r.err.find(f.reason), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.out.rfind("DCE_KEY UNKNOWN - ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(f.reason), std::string::npos) << r.out;
  }
  EXPECT_TRUE(ListDir(WorkDir(), ".").empty()) << "a temporary file was left";
  EXPECT_TRUE(ListDir(shared, ".").empty()) << "a temporary file was left";
  if (!passedOver.empty()) {
    std::string rows;
    for (const std::string &name : passedOver) rows += (rows.empty() ? "" : ", ") + name;
    DCE_CANNOT_RUN("passed over (" + rows + "): " + (dev.Why().empty() ? "" : dev.Why() + "; ") +
                   "another user's link needs a process that may chown");
  }
}

// A check that cannot give its verdict, ended in the middle of its call:
// SIGTERM, SIGINT, SIGHUP or SIGQUIT, its time limit (with the call's child
// stopped by the host's user, or just hung), or SIGKILL. Its reports then
// say UNKNOWN in place of the last run's OK (SIGKILL leaves them), the
// call's child goes with it, and its scratch directory too (after SIGKILL,
// with the next check). A signal ends the tool as it would have ended it,
// without a core dump, which would hold the simulated card's keys.
TEST_F(Tool, SignalMidCallLeavesNothingBehind) {
  const std::string report = WorkDir() + "/report.json", metrics = WorkDir() + "/dce_key.prom";
  const struct {
    const char *name;
    int signal;                // sent to the tool once the call has begun, 0 for none
    bool stopChild;            // SIGSTOP to the call's child instead
    const char *why;           // the UNKNOWN reason in the report, "" for none written
    bool throughLink = false;  // --output names the operator's own link to the report
  } cases[] = {{"SIGTERM", SIGTERM, false, "the check was ended by a signal before its verdict"},
               {"SIGTERM, the report through a link", SIGTERM, false,
                "the check was ended by a signal before its verdict", true},
               {"SIGINT", SIGINT, false, "the check was ended by a signal before its verdict"},
               {"SIGHUP", SIGHUP, false, "the check was ended by a signal before its verdict"},
               {"SIGQUIT", SIGQUIT, false, "the check was ended by a signal before its verdict"},
               {"the call's child stopped", 0, true, "the check did not end within its time limit of 3 s (--timeout)"},
               {"the call hangs", 0, false, "the check did not end within its time limit of 3 s (--timeout)"},
               {"SIGKILL", SIGKILL, false, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The last run's verdict, published.
    ASSERT_EQ(RunTool({"--check", "--dir", WorkDir(), "--json", "--output", report, "--prometheus", metrics}).exitCode,
              0);
    // Directories planted where an end report's temporary file could be
    // named in advance: the end report still replaces the verdict.
    const std::string planted[] = {WorkDir() + "/.report.json.ended", WorkDir() + "/.dce_key.prom.ended"};
    for (const std::string &dir : planted) ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Away from the tool's working directory, where a name alone would do.
    const std::string links = WorkDir() + "/links", link = links + "/report.json";
    const std::string output = c.throughLink ? link : report;
    if (c.throughLink) {
      ASSERT_EQ(mkdir(links.c_str(), 0755), 0);
      ASSERT_EQ(symlink("../report.json", link.c_str()), 0);
    }
    int toStdout[2];
    ASSERT_EQ(pipe(toStdout), 0);
    std::fflush(nullptr);
    pid_t tool = fork();
    if (tool == 0) {
      // A session of its own: a stopped child in the suite's process group
      // gets the kernel's hang-up (SIGHUP, then SIGCONT) when an exit
      // elsewhere orphans that group, and would then end by SIGHUP instead
      // of reaching the time limit. The tool's own group never has a link
      // to another group of its session, so it is never newly orphaned.
      if (setsid() < 0) _exit(125);
      // Cores allowed, as far as this machine allows them, and written
      // here: the tool itself must forbid them.
      struct rlimit core;
      getrlimit(RLIMIT_CORE, &core);
      core.rlim_cur = core.rlim_max;
      setrlimit(RLIMIT_CORE, &core);
      if (chdir(WorkDir().c_str()) != 0) _exit(126);
      int null = open("/dev/null", O_WRONLY);
      dup2(toStdout[1], STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(DCE_KEY_TOOL, DCE_KEY_TOOL, "--check", "--library", DCE_KEY_STUCK_LIBRARY, "--dir", WorkDir().c_str(),
            "--json", "--output", output.c_str(), "--prometheus", metrics.c_str(), "--timeout",
            c.signal == 0 ? "3" : "100", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(toStdout[1]);
    // The call has begun once its mark, holding the child's id, is in the
    // scratch directory.
    pid_t child = 0;
    for (int i = 0; i < 3000 && child == 0; ++i) {
      for (const std::string &name : ListDir("/tmp", "dce-key-check-")) {
        std::string mark = ReadFile("/tmp/" + name + "/stuck-call-started");
        if (!mark.empty()) child = static_cast<pid_t>(std::stol(mark));
      }
      if (child == 0) usleep(10000);
    }
    if (child == 0) kill(tool, SIGKILL);
    if (c.stopChild) kill(child, SIGSTOP);
    if (c.signal != 0) kill(tool, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    // What the tool wrote is in the pipe by now; a child that outlived it
    // would keep the pipe open.
    fcntl(toStdout[0], F_SETFL, O_NONBLOCK);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(toStdout[0], buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<std::size_t>(n));
    close(toStdout[0]);
    ASSERT_NE(child, 0) << "the call never began";
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
      EXPECT_FALSE(WCOREDUMP(status));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
      EXPECT_EQ(out.rfind(std::string("DCE_KEY UNKNOWN - ") + c.why, 0), 0u) << out;
    }
    // The child goes with the tool, whoever reaps it.
    bool childGone = false;
    for (int i = 0; i < 3000 && !childGone; ++i) {
      std::string state = ReadFile("/proc/" + std::to_string(child) + "/stat");
      childGone = state.empty() || state.find(") Z ") != std::string::npos;
      if (!childGone) usleep(10000);
    }
    EXPECT_TRUE(childGone) << "the call's child outlived the check";
    if (!childGone) kill(child, SIGKILL);
    if (*c.why != '\0') {
      json after = json::parse(ReadFile(report));
      EXPECT_EQ(after["status"], "UNKNOWN");
      EXPECT_EQ(after["problems"][0]["text"], c.why);
      EXPECT_NE(ReadFile(metrics).find("\ndce_key_check_status{host=\"" + WorkDir() + "\"} 3\n"), std::string::npos);
      EXPECT_EQ(ListDir("/tmp", "dce-key-check-"), std::vector<std::string>{});
    } else {
      // The next check removes what the killed one left.
      EXPECT_EQ(RunTool({"--check", "--dir", WorkDir()}).exitCode, 0);
      EXPECT_EQ(ListDir("/tmp", "dce-key-check-"), std::vector<std::string>{});
    }
    EXPECT_EQ(ListDir(WorkDir(), "core"), std::vector<std::string>{});
    for (const std::string &dir : planted) rmdir(dir.c_str());
    if (c.throughLink) {
      struct stat st;
      EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the operator's link was replaced";
      unlink(link.c_str());
      rmdir(links.c_str());
    }
    EXPECT_TRUE(ListDir(WorkDir(), ".").empty()) << "a temporary file was left";
  }
}

// As root and as a user without privilege (through a user namespace,
// where the system allows one).
TEST_F(Tool, DemoLeavesTmpAsItWas) {
  ChildResult refused = RunTool({"--demo"}, false);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("the demo cannot run: no private /tmp here (cannot create a mount namespace: "),
            std::string::npos)
      << refused.err;
  constexpr int kCannotBecome = 200;
  ChildResult probe = RunInChild([] {
    if (!Become(kHostUser, nullptr)) return kCannotBecome;
    return unshare(CLONE_NEWUSER) == 0 ? 0 : errno;
  });
  std::string noUserNamespace =
      probe.exitCode == 0 ? ""
      : probe.exitCode == kCannotBecome
          ? "cannot become uid " + std::to_string(kHostUser) + " here"
          : "no user namespace for uid " + std::to_string(kHostUser) + " here: " + std::strerror(probe.exitCode);
#ifdef DCE_KEY_UNDER_TSAN
  // unshare(CLONE_NEWUSER) refuses a process of more than one thread, and
  // ThreadSanitizer's runtime runs one of its own in each: in this build no
  // user without privilege can have the demo, wherever the system allows it.
  // The other builds run that row.
  const bool unprivilegedRuns = false;
  if (!noUserNamespace.empty()) std::printf("not run under ThreadSanitizer: %s\n", noUserNamespace.c_str());
  noUserNamespace.clear();
#else
  const bool unprivilegedRuns = noUserNamespace.empty();
#endif
  for (uid_t as : {uid_t{0}, kHostUser}) {
    SCOPED_TRACE(as == 0 ? "as root" : "as a user without privilege");
    if (as != 0 && !unprivilegedRuns) continue;
    auto before = ListDir("/tmp");
    std::string beforeKey = ReadFile(KeyPath());
    ChildResult demo = RunTool({"--demo"}, as == 0 ? Invocation() : As(as));
    EXPECT_EQ(demo.exitCode, 0) << demo.err;
    EXPECT_NE(demo.out.find("dce_key_init returned 0"), std::string::npos);
    EXPECT_NE(demo.out.find("16 key words of the A slot written"), std::string::npos);
    EXPECT_NE(demo.err.find("exanic dce version is"), std::string::npos);
    EXPECT_EQ(ListDir("/tmp"), before);
    EXPECT_EQ(ReadFile(KeyPath()), beforeKey);
  }
  if (!noUserNamespace.empty()) DCE_CANNOT_RUN(noUserNamespace);
}

// The call's process may gain no privilege, whoever it runs as, as a
// service's NoNewPrivileges= would have it: nothing the library started
// could be a set-user-ID program's way back to root.
TEST_F(Tool, TheCallGainsNoPrivilege) {
  std::string why = NameTheHostUser();
  if (!why.empty()) DCE_CANNOT_RUN(why);
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  for (bool asUser : {false, true}) {
    const std::string name = asUser ? "with --user" : "as root";
    if (asUser && !anotherUser.CanRun(name)) continue;
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"--dir", WorkDir(), "--library", DCE_KEY_PRIVILEGES_LIBRARY};
    if (asUser) args.insert(args.end(), {"--user", kHostUserName});
    ChildResult r = RunTool(args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("NoNewPrivs:\t1\n"), std::string::npos) << r.err;
  }
  anotherUser.End();
}

// The example service, run as systemd would start it: its own ExecStart
// under each restriction its unit sets (tests/systemd/unit_sandbox.cpp,
// where no systemd runs as PID 1), with the unit's own command line and
// the clock of the machine pinned to each row's instant (libfaketime, for
// `date` in the command line and for the check alike). The day and night
// instances give their verdict for a good host and a missing key file,
// with --user too; a late start after downtime (the timers' Persistent=)
// gives none for a session that has begun or is not yet due, nor on a day
// without a session, and says when the next check is due; a holiday of
// the schedule's dates file is such a day.
TEST_F(Tool, ExampleUnitChecksUnderItsOwnHardening) {
  // What the unit refuses is what production's check may do: a sanitizer's
  // or valgrind's runtime makes calls of its own (ptrace for the leak
  // check, system calls valgrind does not know), so the plain build alone
  // runs this test.
#ifdef DCE_KEY_SANITIZED
  const bool instrumented = true;
#else
  const char *preload = std::getenv("LD_PRELOAD");
  const bool instrumented = preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
#endif
  if (instrumented) {
    std::printf("not run under a sanitizer or valgrind: the plain build runs it\n");
    return;
  }
  if (std::string(DCE_KEY_FAKETIME).empty()) DCE_CANNOT_RUN("libfaketime is not installed (the faketime package)");
  std::string why = NameTheHostUser();
  if (!why.empty()) DCE_CANNOT_RUN(why);
  const std::string unit = DCE_KEY_SOURCE_DIR "/etc/systemd/dce-key-check@.service";
  const std::string textfile = WorkDir() + "/textfile", holidays = WorkDir() + "/holidays";
  ASSERT_EQ(mkdir(textfile.c_str(), 0755), 0);
  WriteFile(holidays, "# Exchange holidays, one date a line\n\n2027-01-01  # New Year's Day\n", 0644);
  std::string stem = WorkDir().substr(1);
  std::replace(stem.begin(), stem.end(), '/', '_');
  const std::string metrics = textfile + "/dce_key_" + stem + ".prom";
  const std::string tool = As(0).tool;  // a copy where ProtectHome= hides no build tree
  // The zone of the exchange, as a rule that needs no zone files; the
  // unit's Environment=TZ= (or the system's zone) gives it to the check.
  const std::string zone = "CST-8";
  // "YYYY-MM-DD HH:MM:SS" in that zone, UTC+8, as an instant.
  auto instant = [](const std::string &local) {
    std::tm t = {};
    EXPECT_NE(strptime(local.c_str(), "%Y-%m-%d %H:%M:%S", &t), nullptr) << local;
    return static_cast<long long>(timegm(&t)) - 8 * 3600;
  };
  auto value = [](const std::string &text, const std::string &name) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("\n" + name + "\\{[^}]*\\} (-?[0-9]+)\n")) ? std::stoll(m[1].str())
                                                                                            : -1LL;
  };
  struct Row {
    const char *name;
    const char *instance;  // the session's local start time
    const char *now;       // the instant the unit starts at
    const char *keyFile;   // the half day's file put in place, "" for none
    int status;            // exit status and verdict; -1: no check due, exit 0
    std::string shows;     // a text of the status line
    const char *nextDue;
    bool asUser = false;     // the unit's ExecStart with --user
    bool withDates = false;  // its --schedule names the dates file
  };
  // clang-format off
  const Row rows[] = {
      {"day, a good host", "09:00", "2027-01-05 08:30:05", "/tmp/.dce_20270105_am.bin", 0,
       "DCE_KEY OK - A and B slots would get their keys", "2027-01-05 20:30:00"},
      {"night, a good host", "21:00", "2027-01-05 20:30:05", "/tmp/.dce_20270105_pm.bin", 0,
       "DCE_KEY OK - A and B slots would get their keys", "2027-01-06 08:30:00"},
      {"day, the key file missing", "09:00", "2027-01-05 08:30:05", "", 2,
       "DCE_KEY CRITICAL - the load would fail", "2027-01-05 20:30:00"},
      {"night, the key file missing", "21:00", "2027-01-05 20:30:05", "", 2,
       "DCE_KEY CRITICAL - the load would fail", "2027-01-06 08:30:00"},
      {"day, --user", "09:00", "2027-01-05 08:30:05", "/tmp/.dce_20270105_am.bin", 0,
       "DCE_KEY OK - A and B slots would get their keys", "2027-01-05 20:30:00", true},
      {"night, --user", "21:00", "2027-01-05 20:30:05", "/tmp/.dce_20270105_pm.bin", 0,
       "DCE_KEY OK - A and B slots would get their keys", "2027-01-06 08:30:00", true},
      // After downtime the timers start both instances at boot.
      {"a Saturday 10:00 boot, day", "09:00", "2027-01-09 10:00:00", "", -1,
       "no check due (Sat 2027-01-09 has no session by --schedule)", "2027-01-11 08:30:00"},
      {"a Saturday 10:00 boot, night", "21:00", "2027-01-09 10:00:00", "", -1,
       "no check due (Sat 2027-01-09 has no session by --schedule)", "2027-01-11 08:30:00"},
      {"a Tuesday 10:00 boot, day", "09:00", "2027-01-05 10:00:00", "/tmp/.dce_20270105_am.bin", -1,
       "no check due (the session of 2027-01-05 09:00:00 has begun)", "2027-01-05 20:30:00"},
      {"a Tuesday 10:00 boot, night", "21:00", "2027-01-05 10:00:00", "", -1,
       "no check due (the check for the session of 2027-01-05 21:00:00 is due at 20:30:00)", "2027-01-05 20:30:00"},
      {"a Tuesday 08:45 boot, day", "09:00", "2027-01-05 08:45:00", "/tmp/.dce_20270105_am.bin", 0,
       "DCE_KEY OK - A and B slots would get their keys", "2027-01-05 20:30:00"},
      {"a Tuesday 08:45 boot, day, the key file missing", "09:00", "2027-01-05 08:45:00", "", 2,
       "DCE_KEY CRITICAL - the load would fail", "2027-01-05 20:30:00"},
      {"a Tuesday 08:45 boot, night", "21:00", "2027-01-05 08:45:00", "", -1,
       "no check due (the check for the session of 2027-01-05 21:00:00 is due at 20:30:00)", "2027-01-05 20:30:00"},
      {"a holiday's day check", "09:00", "2027-01-01 08:30:05", "", -1,
       "no check due (Fri 2027-01-01 has no session: a holiday in " + holidays + ")", "2027-01-04 08:30:00",
       false, true},
      {"the night check before a holiday", "21:00", "2026-12-31 20:30:05", "/tmp/.dce_20261231_pm.bin", 0,
       "DCE_KEY OK - A and B slots would get their keys", "2027-01-04 08:30:00", false, true},
  };
  // clang-format on
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  for (const Row &row : rows) {
    if (row.asUser && !anotherUser.CanRun(row.name)) continue;
    SCOPED_TRACE(row.name);
    for (const char *old : {"/tmp/.dce_20270105_am.bin", "/tmp/.dce_20270105_pm.bin", "/tmp/.dce_20261231_pm.bin"})
      unlink(old);
    unlink(metrics.c_str());
    if (*row.keyFile != '\0') {
      WriteFile(row.keyFile, KeyRecord(1, 3, keyA) + KeyRecord(2, 4, keyB), 0600);
      OwnKeyFile(row.keyFile, row.asUser ? kHostUser : 0, row.asUser ? kHostUser : 0, 0600);
    }
    // A host of the host's user works in a directory of its own.
    ASSERT_EQ(chown(WorkDir().c_str(), row.asUser ? kHostUser : 0, row.asUser ? kHostUser : 0), 0);
    std::vector<std::string> args = {DCE_KEY_UNIT_SANDBOX,
                                     unit,
                                     row.instance,
                                     "/usr/bin/dce-key-sim=" + tool,
                                     "/srv/trading-host=" + WorkDir(),
                                     "/var/lib/prometheus/node-exporter=" + textfile};
    if (row.asUser) args.push_back("--check=--check --user " + std::string(kHostUserName));
    if (row.withDates) args.push_back("08:30,20:30\"=08:30,20:30 " + holidays + "\"");
    const std::string fakeNow = std::string("@") + row.now;
    ChildResult r = RunInChild([&] {
      setenv("TZ", zone.c_str(), 1);
      setenv("LD_PRELOAD", DCE_KEY_FAKETIME, 1);
      setenv("FAKETIME", fakeNow.c_str(), 1);
      setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      return 127;
    });
    if (chown(WorkDir().c_str(), 0, 0) != 0) ADD_FAILURE() << "cannot give " << WorkDir() << " back to root";
    if (r.exitCode == 120) DCE_CANNOT_RUN("the unit's restrictions cannot be applied here: " + r.err);
    EXPECT_EQ(r.exitCode, row.status < 0 ? 0 : row.status) << r.out << r.err;
    const std::string first = Lines(r.out).empty() ? "" : Lines(r.out)[0];
    EXPECT_NE(first.find(row.shows), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(IsPluginLine(first)) << first;
    const std::string prom = ReadFile(metrics);
    EXPECT_EQ(value(prom, "dce_key_check_status"), row.status) << prom;  // none when no check was due
    EXPECT_EQ(value(prom, "dce_key_check_due"), row.status < 0 ? 0 : 1) << prom;
    EXPECT_EQ(value(prom, "dce_key_check_holiday"), std::string(row.name) == "a holiday's day check" ? 1 : 0) << prom;
    EXPECT_EQ(value(prom, "dce_key_check_next_due_seconds"), instant(row.nextDue)) << prom;
    EXPECT_EQ(value(prom, "dce_key_check_at_seconds"),
              instant(std::string(row.now).substr(0, 11) + row.instance + ":00"))
        << prom;
    if (row.status < 0) {
      EXPECT_EQ(prom.find("dce_key_slot_loaded"), std::string::npos) << prom;
    }
  }
  anotherUser.End();
}
