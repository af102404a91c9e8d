// config.ini and the level-2 network and multicast registers, end to end.
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "public/log/line/log_line.h"
#include "src/readers/log_line_parse.h"
#include "tests/e2e/host_harness.h"
#include "tests/support/another_user.h"

using namespace e2e;
using testing_support::Count;
using testing_support::kAnotherUser;
using testing_support::Lines;
using testing_support::ListDir;
using testing_support::MakeDirectory;
using testing_support::ReadFile;
using testing_support::TrustedOwners;
using testing_support::WriteFile;

namespace {

const char kFullConfig[] =
    "[config]\n"
    "DSTMAC = 01:00:5e:08:08:08\n"
    "DSTIP = 239.8.8.8\n"
    "DSTPORT = 12581\n"
    "SRCMAC = 00:0F:53:2C:41:7A\n"
    "SRCIP = 10.21.4.17\n"
    "SRCPORT = 30001\n"
    "multi_ipport_A = 239.1.2.3:2001\n"
    "multi_ipport_B = 239.1.2.4:2002\n";

Writes NetworkWrites(const std::string &out) {
  Writes network;
  for (const auto &w : ReportedWrites(out)) {
    if (w.first >= 920 && w.first <= 943) network.push_back(w);
  }
  return network;
}

// Lines of `out` from the first that contains `marker` on.
std::vector<std::string> LinesFrom(const std::string &out, const std::string &marker) {
  auto lines = Lines(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(marker) != std::string::npos) return {lines.begin() + i, lines.end()};
  }
  return {};
}

// The settings that the library reads, all in [config].
const char *const kSettings[] = {"log_path", "log_level",      "level2_netport", "DSTMAC",
                                 "DSTIP",    "DSTPORT",        "SRCMAC",         "SRCIP",
                                 "SRCPORT",  "multi_ipport_A", "multi_ipport_B"};

// `count` sections named in base 36, each holding every setting, empty.
std::string ManySections(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name;
    for (int n = i; name.empty() || n > 0; n /= 36) name.insert(name.begin(), kDigits[n % 36]);
    text += "[" + name + "]\n";
    for (const char *key : kSettings) text += std::string(key) + "=\n";
  }
  return text;
}

// `count` lines "<prefix><i>=1<suffix>".
std::string NumberedLines(int count, const std::string &prefix, const std::string &suffix) {
  std::string text;
  for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + "=1" + suffix + "\n";
  return text;
}

}  // namespace

class Config : public Host {};

TEST_F(Config, MissingConfigFailsBeforeAnythingElseIsRead) {
  unlink((WorkDir() + "/config.ini").c_str());
  AgeAccessTime(KeyPath());
  LoadResult load = LoadOnce();
  EXPECT_EQ(load.results, std::vector<int>{-1});
  auto lines = Lines(load.child.out);
  ASSERT_EQ(lines.size(), 4u) << load.child.out;
  EXPECT_NE(lines[0].find("exanic dce version is"), std::string::npos);
  EXPECT_EQ(lines[1], "ReadConfig is config.ini failed ");
  EXPECT_EQ(lines[2], "Init, _ReadConfig failed ");
  EXPECT_NE(lines[3].find("] [dce_key_init] Failed to initialize with file: " + KeyPath()), std::string::npos);
  EXPECT_FALSE(WasRead(KeyPath()));
  EXPECT_TRUE(sim_card::WrittenRegisters(card).empty());
  EXPECT_EQ(Count(LogText(), "_ReadConfig failed"), 0u);  // written to stdout only
}

// Absent keys take their defaults; keys the INI rules put out of reach, a
// missing [config] section, a file that is one line for want of LF, and
// keys that no setting reads are reported, one line per key and kind (with
// the number of its sections or lines), and at most 11 lines of a kind.
TEST_F(Config, AbsentKeysTakeTheirDefaults) {
  const std::string noSection = "[_ReadConfig] config.ini has no [config] section: every setting takes its default";
  const std::string manySections = ManySections(8490);
  ASSERT_LE(manySections.size(), 1u << 20);  // config.ini's limit
  std::vector<std::string> eachKeyOnce = {noSection};
  for (const char *key : kSettings) {
    eachKeyOnce.push_back(std::string("config.ini: ") + key +
                          " in section [0] and 8489 more sections is ignored; only [config] is read");
  }
  // Of 25 such keys, ten are named: unknown ones in name order (k0, k1,
  // k10 to k17), lost ones in the order of their lines (k0 to k9).
  std::vector<std::string> tenUnknown, tenLost;
  for (const char *key : {"k0", "k1", "k10", "k11", "k12", "k13", "k14", "k15", "k16", "k17"}) {
    tenUnknown.push_back(std::string("config.ini: ") + key +
                         " in [config] is ignored: no setting has that name (names are case-sensitive)\33");
  }
  for (int i = 0; i < 10; ++i) {
    tenLost.push_back("config.ini: k" + std::to_string(i) + " on line " + std::to_string(i + 2) +
                      " is lost: a line holding '[' and ']' is never a setting\33");
  }
  tenUnknown.push_back("config.ini: 15 more keys in [config] are ignored: no setting has their names");
  tenLost.push_back("config.ini: 15 more keys on lines holding '[' and ']' are lost");
  const struct {
    std::string text;
    std::vector<std::string> warnings;
  } cases[] = {
      {"", {noSection}},
      {"[config]\n", {}},
      {"[other]\nlog_level=0\n", {noSection, "config.ini: log_level in section [other] is ignored"}},
      {"[ config ]\nlog_level=0\n", {noSection, "config.ini: log_level in section [ config ] is ignored"}},
      {"[config]\n[logs]\nlog_path=/tmp/elsewhere\n", {"config.ini: log_path in section [logs] is ignored"}},
      // A '[' and ']' in a comment make a header: that line's setting is
      // lost, and the keys after it are out of [config], though the file
      // has one.
      {"[config]\nlog_level=15 # mask [1|2|4|8]\nDSTMAC=01:00:5e:08:08:08\nmulti_ipport_B=239.1.1.1:1\n",
       {"config.ini: log_level on line 2 is lost: a line holding '[' and ']' is never a setting\33",
        "config.ini: DSTMAC in section [1|2|4|8] is ignored; only [config] is read",
        "config.ini: multi_ipport_B in section [1|2|4|8] is ignored; only [config] is read"}},
      {"[config]\nSRCPORT=5000 # source port [udp]\n[config]\nSRCPORT=1 # [udp]\nlog_level=1 # [errors]\n",
       {"config.ini: SRCPORT on line 2 and 1 more lines is lost: a line holding '[' and ']' is never a setting",
        "config.ini: log_level on line 5 is lost"}},
      // After a header's ']' on its line, a setting is lost too.
      {"[config] SRCPORT=5000\n[config]SRCPORT=5000\n[extra] SRCPORT=5000\n[config] # SRCPORT=1\n",
       {"config.ini: SRCPORT on line 1 and 2 more lines is lost: a line holding '[' and ']' is never a setting\33"}},
      {"[config]\rDSTIP=10.1.2.3\rlog_level=1\r",
       {"config.ini has carriage returns but no newline, so it reads as one line: end its lines with LF or CR LF"}},
      {"[config]\ndstmac=01:00:5e:08:08:08\nSRC_PORT=30001\n",
       {"config.ini: SRC_PORT in [config] is ignored: no setting has that name (names are case-sensitive)",
        "config.ini: dstmac in [config] is ignored: no setting has that name"}},
      {"[config]\n" + NumberedLines(25, "k", ""), tenUnknown},
      {"[config]\n" + NumberedLines(25, "k", " # [x]"), tenLost},
      {manySections, eachKeyOnce},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 200));
    sim_card::Reset(card);
    WriteConfig(c.text);
    LoadResult load = LoadOnce();
    ASSERT_EQ(load.results, std::vector<int>{0});
    for (uint32_t r = 920; r <= 931; ++r) EXPECT_EQ(sim_card::Read(card, r), 0u) << r;
    EXPECT_EQ(sim_card::Read(card, 940), 0xEF080808u);
    EXPECT_EQ(sim_card::Read(card, 941), 0xEF080809u);
    EXPECT_EQ(sim_card::Read(card, 942), 12581u);
    EXPECT_EQ(sim_card::Read(card, 943), 12581u);
    auto debug = LinesFrom(load.child.out, "ReadConfig multi_ipport_A=");
    ASSERT_GE(debug.size(), 5u);
    const char *expected[] = {"[_ReadConfig] ReadConfig multi_ipport_A=239.8.8.8:12581\33",
                              "[_ReadConfig] ReadConfig multi_ipport_B=239.8.8.9:12581\33",
                              "[_ReadConfig] log_path[]\33", "[_ReadConfig] log_level[15]\33",
                              "[_ReadConfig] level2_netport[0]\33"};
    for (int i = 0; i < 5; ++i) EXPECT_NE(debug[i].find(expected[i]), std::string::npos) << debug[i];
    EXPECT_EQ(Count(load.child.out, "[W]"), c.warnings.size()) << load.child.out;
    for (const std::string &warning : c.warnings) {
      EXPECT_EQ(Count(load.child.out, warning), 1u) << warning << "\n" << load.child.out;
    }
  }
}

// A value echoed into a line cannot move the cursor, erase a line, reorder
// it or forge one: each control shows as \xHH, byte by byte (the C1 ones raw
// and in UTF-8, the bidi ones in UTF-8), and the rest of the line is as ever.
TEST_F(Config, ControlBytesInEchoedValuesAreEscaped) {
  // No ']' in the values: with one, the INI rules make the line a header.
  WriteConfig(
      "[config]\nDSTMAC=\33[2K\33[1A\r(I) OK\x7f\tend\nlog_path=/tmp/no\33[31mdir\n"
      "SRCMAC=\x9b"
      "2K\xc2\x9b"
      "1A\xe2\x80\xae"
      "cba\xe2\x81\xa6\n");
  LoadResult load = LoadOnce();
  ASSERT_EQ(load.results, std::vector<int>{0});
  const std::string &out = load.child.out;
  EXPECT_NE(out.find("config.ini: DSTMAC=\"\\x1b[2K\\x1b[1A\\x0d(I) OK\\x7f\tend\" is malformed"), std::string::npos)
      << out;
  EXPECT_NE(out.find("config.ini: SRCMAC=\"\\x9b2K\\xc2\\x9b1A\\xe2\\x80\\xaecba\\xe2\\x81\\xa6\" is malformed"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[_ReadConfig] log_path[/tmp/no\\x1b[31mdir]"), std::string::npos) << out;
  for (const std::string &line : Lines(out + LogText())) {
    // Between the colour prefix (ESC "[3Nm") and the trailer (ESC "[0m ").
    std::size_t from = line.rfind('\33', 0) == 0 ? line.find('m') + 1 : 0;
    std::size_t to = line.rfind("\33[0m ");
    std::string body = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
    for (unsigned char c : body) {  // the file holds no UTF-8 text
      EXPECT_FALSE((c < 0x20 && c != '\t') || (c >= 0x7f && c <= 0x9f)) << "raw byte " << int(c) << " in: " << line;
    }
    EXPECT_EQ(body.find("\xe2\x80\xae"), std::string::npos) << line;
    EXPECT_EQ(body.find("\xe2\x81\xa6"), std::string::npos) << line;
  }
}

// A config.ini that anyone but its owner could have written, or that no
// reader should take whole, fails the stage as a missing one does, with
// one line that names the file and the reason. One that its group may
// write is read, but its log_path reaches no directory that the group
// could not write already: the log then stays, and a warning says why.
TEST_F(Config, UntrustedConfigIsRefusedLikeAMissingOne) {
  const std::string config = WorkDir() + "/config.ini", outside = "/tmp/outside";
  const std::string plain = "[config]\nlog_path=" + outside + "\nDSTIP=10.1.2.3\n";
  const struct {
    const char *name;
    std::function<void()> setUp;
    std::string refusal;  // "" when the file is read
    bool anotherUsersFile = false;
    std::string stays = "";  // when read: why the log stays in the working directory; "" when it moves
    // In the host, before the call.
    std::function<void()> inHost = [] {};
    bool noDescriptorsLeft = false;  // the host leaves none to spare (see UndefinedBehaviorSanitizer below)
  } cases[] = {
      {"NUL byte in log_path",
       [&] { WriteConfig("[config]\nlog_path=" + outside + "/zz.sh" + std::string(1, '\0') + "\nDSTIP=\";id;\"\n"); },
       "it holds a NUL byte"},
      {"another user's file",
       [&] {
         WriteConfig(plain);
         ASSERT_EQ(chown(config.c_str(), kAnotherUser, kAnotherUser), 0);
       },
       "it is owned by uid " + std::to_string(kAnotherUser) + ", not by " + TrustedOwners(geteuid()), true},
      {"world-writable file", [&] { WriteFile(config, plain, 0666); }, "it is writable by others (mode 0666)"},
      {"2 MiB file",
       [&] {
         WriteConfig(plain);
         ASSERT_EQ(truncate(config.c_str(), 2 << 20), 0);  // sparse: the size alone refuses it
       },
       "it has 2097152 bytes, more than 1048576"},
      {"group-writable file, log_path its group may not write", [&] { WriteFile(config, plain, 0664); }, "", false,
       "directory " + outside +
           ": config.ini may be changed by group 0, which may not write there (mode 0755, group 0)"},
      {"another group's writable file, log_path only root may write",
       [&] {
         WriteFile(config, plain, 0664);
         ASSERT_EQ(chown(config.c_str(), 0, kAnotherUser), 0);
       },
       "", true,
       "directory " + outside + ": config.ini may be changed by group " + std::to_string(kAnotherUser) +
           ", which may not write there (mode 0755, group 0)"},
      {"another group's writable file, log_path its group may write",
       [&] {
         WriteFile(config, plain, 0664);
         ASSERT_EQ(chown(config.c_str(), 0, kAnotherUser), 0);
         ASSERT_EQ(chown(outside.c_str(), 0, kAnotherUser), 0);
         ASSERT_EQ(chmod(outside.c_str(), 01775), 0);
       },
       "", true},
      // It exists, so it is not missing: the reason is said.
      {"root's 0600 file, the host running as another user",
       [&] {
         WriteFile(config, plain, 0600);
         ASSERT_EQ(chmod(WorkDir().c_str(), 01777), 0);  // where that user may write the log
       },
       "cannot open it: Permission denied", true, "", [] { ASSERT_EQ(seteuid(kAnotherUser), 0); }},
      {"too few descriptors to open it", [&] { WriteConfig(plain); }, "cannot open it: Too many open files", false, "",
       [] {
         // One descriptor left, which the log file takes at the first line.
         struct rlimit limit;
         ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
         limit.rlim_cur = 64;  // the soft limit alone, as valgrind allows
         ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
         int last = -1;
         for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) last = fd;
         ASSERT_EQ(errno, EMFILE);
         close(last);
       },
       true},
      // Who may change it through the directory is not known: the log stays.
      {"a working directory whose ACL cannot be read",
       [&] {
         WriteConfig(plain);
         ASSERT_EQ(chown(WorkDir().c_str(), kAnotherUser, kAnotherUser), 0);
         ASSERT_EQ(chmod(WorkDir().c_str(), 0370), 0);  // its group may write; its owner, the host, may not read
       },
       "", true,
       "directory " + outside + ": who may change config.ini is not known: cannot read the ACL of directory " +
           WorkDir() + ": Permission denied",
       [] { ASSERT_EQ(seteuid(kAnotherUser), 0); }},
      {"1 MiB file", [&] { WriteFile(config, plain + std::string((1 << 20) - plain.size(), '\n')); }, ""},
      {"link to a trusted file",
       [&] {
         WriteFile(WorkDir() + "/real.ini", plain);
         unlink(config.c_str());
         ASSERT_EQ(symlink((WorkDir() + "/real.ini").c_str(), config.c_str()), 0);
       },
       ""},
  };
  MakeDirectory(outside);
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  for (const auto &c : cases) {
    if (c.anotherUsersFile && !anotherUser.CanRun(c.name)) continue;
#ifdef DCE_KEY_UNDER_UBSAN
    // UndefinedBehaviorSanitizer opens a pipe at a virtual call's first
    // check, in the call, which a host without descriptors cannot: in this
    // build that row is not run. The other builds run it.
    if (c.noDescriptorsLeft) {
      std::printf("not run under UndefinedBehaviorSanitizer: %s\n", c.name);
      continue;
    }
#endif
    SCOPED_TRACE(c.name);
    sim_card::Reset(card);
    for (const std::string &name : LogFiles()) unlink((WorkDir() + "/" + name).c_str());
    unlink(config.c_str());
    c.setUp();
    AgeAccessTime(KeyPath());
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      c.inHost();
      results.push_back(init(card));
    });
    EXPECT_EQ(chown(WorkDir().c_str(), 0, 0) | chmod(WorkDir().c_str(), 0700), 0);
    if (c.refusal.empty()) {
      EXPECT_EQ(load.results, std::vector<int>{0}) << load.child.out;
      EXPECT_EQ(sim_card::Read(card, 922), 0x0A010203u);
      EXPECT_EQ(sim_card::Read(card, 900), 1u);
      EXPECT_EQ(ListDir(outside).size(), c.stays.empty() ? 1u : 0u);
      EXPECT_EQ(LogFiles().size(), c.stays.empty() ? 0u : 1u);
      if (!c.stays.empty()) {
        auto lines = LinesFrom(load.child.out, "[SetLogPath] log file ");
        ASSERT_FALSE(lines.empty()) << load.child.out;
        EXPECT_NE(lines[0].find("[W]"), std::string::npos);
        EXPECT_NE(lines[0].find(" stays where it is: " + c.stays + "\33"), std::string::npos) << lines[0];
      }
    } else {
      EXPECT_EQ(load.results, std::vector<int>{-1});
      auto lines = LinesFrom(load.child.out, "Refusing config.ini");
      ASSERT_EQ(lines.size(), 4u) << load.child.out;
      EXPECT_NE(lines[0].find("[E]"), std::string::npos);
      EXPECT_NE(lines[0].find("[_ReadConfig] Refusing config.ini: " + c.refusal + "\33"), std::string::npos)
          << lines[0];
      EXPECT_EQ(lines[1], "ReadConfig is config.ini failed ");
      EXPECT_EQ(lines[2], "Init, _ReadConfig failed ");
      EXPECT_NE(lines[3].find("Failed to initialize with file: " + KeyPath()), std::string::npos);
      EXPECT_FALSE(WasRead(KeyPath()));
      EXPECT_TRUE(sim_card::WrittenRegisters(card).empty());
      EXPECT_TRUE(ListDir(outside).empty());
      EXPECT_EQ(LogFiles().size(), 1u);  // the log stays in the working directory
    }
    testing_support::RemoveTree(outside);
    MakeDirectory(outside);
  }
  testing_support::RemoveTree(outside);
  anotherUser.End();
}

TEST_F(Config, NetworkRegistersAreWrittenInTheirOrder) {
  WriteConfig(kFullConfig);
  LoadResult load = LoadOnce();
  ASSERT_EQ(load.results, std::vector<int>{0});
  EXPECT_EQ(NetworkWrites(load.child.out), (Writes{{920, 0x01005E08},
                                                   {921, 0x08080000},
                                                   {923, 0},
                                                   {922, 0xEF080808},
                                                   {925, 0},
                                                   {924, 12581},
                                                   {926, 0x000F532C},
                                                   {927, 0x417A0000},
                                                   {929, 0},
                                                   {928, 0x0A150411},
                                                   {931, 0},
                                                   {930, 30001},
                                                   {940, 0xEF010203},
                                                   {942, 2001},
                                                   {941, 0xEF010204},
                                                   {943, 2002}}));
  for (const auto &w : NetworkWrites(load.child.out)) EXPECT_EQ(sim_card::Read(card, w.first), w.second);
  EXPECT_EQ(Count(load.child.out, "[W]"), 0u);

  // The commented sample sets every setting and gives no warning either,
  // with LF or CR LF line ends.
  const std::string sample = ReadFile(std::string(DCE_KEY_SOURCE_DIR) + "/etc/config.ini");
  ASSERT_NE(sample.find("multi_ipport_B"), std::string::npos);
  for (const std::string &text : {sample, std::regex_replace(sample, std::regex("\n"), "\r\n")}) {
    WriteConfig(text);
    load = LoadOnce();
    EXPECT_EQ(load.results, std::vector<int>{0});
    EXPECT_EQ(Count(load.child.out, "[W]"), 0u) << load.child.out;
    EXPECT_EQ(sim_card::Read(card, 930), 30001u);  // SRCPORT, the sample's last address setting
  }
}

TEST_F(Config, LogMaskTakesEffectRightAfterItIsRead) {
  const struct {
    const char *line;
    std::size_t warnings;
    bool debugLines;
  } cases[] = {
      {"log_level=0\n", 0, false},
      {"log_level=\n", 1, false},  // empty reads 0, not 15, and says so first
      {"log_level=8\n", 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    unlink(KeyPath().c_str());  // provokes LOG_ERROR lines after the configuration
    WriteConfig(std::string("[config]\n") + c.line);
    LoadResult load = LoadOnce();
    EXPECT_EQ(load.results, std::vector<int>{-1});
    const std::string &out = load.child.out;
    EXPECT_EQ(Count(out, "exanic dce version is"), 1u);  // before the configuration
    EXPECT_EQ(Count(out, "[W]"), c.warnings);
    EXPECT_EQ(Count(out, "[_ReadConfig] log_level["), c.debugLines ? 1u : 0u);
    EXPECT_EQ(Count(out, "[D]"), c.debugLines ? 5u : 0u);
    EXPECT_EQ(Count(out, "[E]"), 0u);
  }
}

TEST_F(Config, DebugMaskAloneStillReportsEveryNonKeyWrite) {
  WriteConfig("[config]\nlog_level=8\n");
  WriteKeyFile(KeyRecord(1, 1, KeyBytes(0x81)) + KeyRecord(2, 2, KeyBytes(0x11)));
  LoadResult load = LoadOnce();
  ASSERT_EQ(load.results, std::vector<int>{0});
  const std::string &out = load.child.out;
  // 24 writes: the reset (3), the network (12) and multicast (4) registers,
  // two enable bits, two method codes and the decode switch.
  Writes writes = ReportedWrites(out);
  EXPECT_EQ(writes.size(), 24u) << out;
  // Every register the card holds but the key words, each last reported
  // with the value it holds.
  std::map<uint32_t, uint32_t> last;
  for (const auto &w : writes) last[w.first] = w.second;
  std::map<uint32_t, uint32_t> held;
  for (uint32_t r : sim_card::WrittenRegisters(card)) {
    if (r < 600 || r > 631) held[r] = sim_card::Read(card, r);
  }
  EXPECT_EQ(held.size(), 21u);
  EXPECT_EQ(last, held);
  // Only the version line comes before the mask is read.
  EXPECT_EQ(Count(out, "[D]"), Lines(out).size() - 1) << out;
}

TEST_F(Config, SixteenBitSettingsKeepTheirLowBits) {
  WriteConfig("[config]\nlevel2_netport=65537\nDSTPORT=65536\nSRCPORT=70001\n");
  WriteKeyFile(KeyRecord(1, 1, KeyBytes(1)) + KeyRecord(0, 0, ""));
  LoadResult load = LoadOnce();
  ASSERT_EQ(load.results, std::vector<int>{0});
  EXPECT_EQ(sim_card::Read(card, 924), 0u);
  EXPECT_EQ(sim_card::Read(card, 930), 70001u - 65536u);
  EXPECT_EQ(sim_card::Read(card, 903), 4u);  // level2_netport 1: the non-zero port bit
  EXPECT_NE(load.child.out.find("level2_netport[1]"), std::string::npos);

  WriteConfig("[config]\nlevel2_netport=65536\n");
  load = LoadOnce();
  EXPECT_EQ(sim_card::Read(card, 903), 1u);  // 65536 keeps 0
}

// Calls in one process: each uses config.ini as it reads then, also after
// a change that keeps its size, and each reports its malformed settings.
TEST_F(Config, EachCallOfAProcessUsesTheConfigAsItReadsThen) {
  const std::string kFirst = "[config]\nDSTIP=1.2.3\nmulti_ipport_A=239.8.8.1:12581\n";
  const std::string kSecond = "[config]\nDSTIP=1.2.3\nmulti_ipport_A=239.8.8.2:12581\n";
  WriteConfig(kFirst);
  LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
    for (const std::string *text : {&kFirst, &kSecond, &kSecond, &kFirst}) {
      WriteConfig(*text);
      results.push_back(init(card));
      results.push_back(static_cast<int>(sim_card::Read(card, 940) & 0xFF));  // multicast A's last byte
    }
  });
  EXPECT_EQ(load.results, (std::vector<int>{0, 1, 0, 2, 0, 2, 0, 1})) << load.child.out;
  EXPECT_EQ(Count(load.child.out, "config.ini: DSTIP=\"1.2.3\" is malformed"), 4u);
}

TEST_F(Config, EmptyMulticastTextWritesZeros) {
  WriteConfig("[config]\nmulti_ipport_A=\n");
  LoadResult load = LoadOnce();
  ASSERT_EQ(load.results, std::vector<int>{0});
  EXPECT_EQ(sim_card::Read(card, 940), 0u);
  EXPECT_EQ(sim_card::Read(card, 942), 0u);
  EXPECT_EQ(sim_card::Read(card, 941), 0xEF080809u);
  EXPECT_NE(load.child.out.find("[_ReadConfig] ReadConfig multi_ipport_A=\33[0m"), std::string::npos);
  EXPECT_EQ(Count(load.child.out, "[W]"), 0u);
}

TEST_F(Config, MalformedSettingsAreWrittenAsParsedAndReported) {
  const struct {
    const char *key;
    const char *value;
    uint32_t reg;
    uint32_t written;
  } cases[] = {
      {"DSTMAC", "01-00-5e-08-08-08", 920, 0x01000000},
      {"SRCMAC", "01:00:5e:08:08", 927, 0x08000000},
      {"DSTIP", "239.8.8.300", 922, 0xEF080800 | 300},
      {"SRCIP", "10.0.x.1", 928, 0x0A000000},
      {"multi_ipport_A", "239.8.8.8", 942, 0},
      {"multi_ipport_B", "239.8.8.9:99999", 943, 99999},
      {"DSTPORT", "12a", 924, 12},
      {"SRCPORT", "-1", 930, 65535},
      {"level2_netport", "one", 903, 0},
      {"log_level", "15x", 900, 1},
  };
  const std::regex position("\\[src/read_config\\.cpp:([0-9]+)\\] \\[_ReadConfig\\]");
  std::set<std::string> positions;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    sim_card::Reset(card);
    WriteConfig(std::string("[config]\n") + c.key + "=" + c.value + "\n");
    LoadResult load = LoadOnce();
    ASSERT_EQ(load.results, std::vector<int>{0});
    EXPECT_EQ(sim_card::Read(card, c.reg), c.written);
    auto lines = Lines(load.child.out);
    std::vector<std::string> warnings;
    for (const auto &line : lines) {
      if (line.find("[W]") != std::string::npos) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1u) << load.child.out;
    EXPECT_NE(warnings[0].find(std::string("[_ReadConfig] config.ini: ") + c.key + "=\"" + c.value + "\" is malformed"),
              std::string::npos)
        << warnings[0];
    std::smatch at;
    if (std::regex_search(warnings[0], at, position)) positions.insert(at[1]);
  }
  // Each key's warning points at its own line of the reader.
  EXPECT_EQ(positions.size(), sizeof cases / sizeof cases[0]);
}

TEST_F(Config, LongTextsAreCutTo255Characters) {
  std::string mac(300, 'a');
  WriteConfig("[config]\nDSTMAC=" + mac + "\n");
  LoadResult load = LoadOnce();
  ASSERT_EQ(load.results, std::vector<int>{0});
  EXPECT_NE(load.child.out.find("DSTMAC=\"" + mac.substr(0, 255) + "\" is malformed"), std::string::npos);
  EXPECT_EQ(load.child.out.find(mac.substr(0, 256)), std::string::npos);
}

TEST_F(Config, ConfiguredLogPathReceivesTheWholeLog) {
  std::string logs = WorkDir() + "/logs";
  mkdir(logs.c_str(), 0755);
  WriteConfig("[config]\nlog_path=" + logs + "\n");
  LoadResult load = LoadOnce();
  ASSERT_EQ(load.results, std::vector<int>{0});
  EXPECT_TRUE(LogFiles().empty());
  auto moved = Quor_R12::LogFilesIn(logs);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(ReadFile(logs + "/" + moved[0]), load.child.out);
  EXPECT_NE(load.child.out.find("log_path[" + logs + "]"), std::string::npos);
}
