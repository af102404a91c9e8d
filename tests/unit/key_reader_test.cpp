// The key file reader, each case in a fresh child (the records are a
// process-wide singleton). Files live in a scratch directory.
//
// This file defines open(2) and openat(2) in front of the C library's, so
// that a test acts right after the reader opens its file; glibc's fortified
// inline ones would be second definitions, so it is built without
// _FORTIFY_SOURCE.
#undef _FORTIFY_SOURCE
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/read_dce_key.h"
#include "tests/support/another_user.h"
#include "tests/support/child.h"
#include "tests/support/key_records.h"
#include "tests/support/test_files.h"

using namespace testing_support;

namespace {

// Once set, runs (once) right after the first open of a file whose name
// ends in g_openedName, other than an O_PATH open of a step on the way.
std::function<void()> g_afterOpen;
std::string g_openedName;

void AfterOpen(const char *path, int flags) {
  if (!g_afterOpen || (flags & O_PATH) != 0) return;
  const char *slash = std::strrchr(path, '/');
  if (g_openedName != (slash != nullptr ? slash + 1 : path)) return;
  std::function<void()> action = std::move(g_afterOpen);
  g_afterOpen = nullptr;
  action();
}

// The mode that follows `flags`, passed only where they create a file.
mode_t ModeOf(int flags, va_list &arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

}  // namespace

extern "C" int open(const char *path, int flags, ...) {
  static auto real = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_NEXT, "open"));
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  int fd = real(path, flags, mode);
  if (fd >= 0) AfterOpen(path, flags);
  return fd;
}

extern "C" int openat(int dir, const char *path, int flags, ...) {
  static auto real = reinterpret_cast<int (*)(int, const char *, int, ...)>(dlsym(RTLD_NEXT, "openat"));
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  int fd = real(dir, path, flags, mode);
  if (fd >= 0) AfterOpen(path, flags);
  return fd;
}

namespace {

// A record whose key bytes are `seed`, seed+1, ...
std::string Record(uint16_t mode, uint16_t meth, uint8_t seed) { return KeyRecord(mode, meth, KeyBytes(seed)); }

// "mode meth firstbyte lastbyte" of both records.
void PrintRecords() {
  CReadDceKey &keys = CReadDceKey::GetInstance();
  // The slots follow file order, not key mode: after a file with mode 2 then mode 1, get_A_dce_key
  // holds mode 2. The last byte printed is the seed plus 63, so seed 10 gives 10 and 73.
  for (const DceKey *k : {&keys.get_A_dce_key(), &keys.get_B_dce_key()}) {
    std::printf("record %d %d %d %d\n", static_cast<int>(k->key_mode), static_cast<int>(k->meth), k->newKey[0],
                k->newKey[63]);
  }
}

// Nothing a read does waits for anyone, so a child still reading after
// this many seconds is hung (a FIFO opened without O_NONBLOCK waits for a
// writer forever) and is stopped.
constexpr unsigned kReadBound = 5;

// Fixture that runs the reader in a child and hands back its output. gtest builds a new one for
// each test, so each has its own scratch directory.
class KeyReader : public ::testing::Test {
 protected:
  // Reads each file in turn in one child; prints each result and the records.
  ChildResult Read(const std::vector<std::string> &files) {
    // The files are read in one child, so the records left by the first are what a failed second
    // read must keep. The result lines come in file order and the two records once, at the end,
    // whether or not the reads succeeded.
    return RunInChild(
        [&] {
          // The logger opens its file in the working directory, so the child moves to the scratch
          // directory first.
          if (chdir(dir.path().c_str()) != 0) return 99;
          for (const std::string &f : files) {
            std::printf("rc=%d\n", CReadDceKey::GetInstance().read_from_file(f));
          }
          PrintRecords();
          return 0;
        },
        kReadBound);
  }

  // The lines of the child's output that contain `needle`.
  std::string LinesWith(const ChildResult &r, const std::string &needle) {
    std::string found;
    for (const std::string &line : Lines(r.out)) {
      if (line.find(needle) != std::string::npos) found += line + "\n";
    }
    return found;
  }

  ScratchDir dir;
};

}  // namespace

TEST_F(KeyReader, ReportsFollowKeyModesInFileOrder) {
  // Mode 2 stands first, so a report in order of mode would swap the first two lines.
  WriteFile(dir / "k", Record(2, 7, 10) + Record(1, 9, 20));
  ChildResult r = Read({dir / "k"});
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_NE(lines[0].find("[read_from_file] Successfully loaded B_dec_key: key_mode=2, meth=7\33[0m"),
            std::string::npos);
  EXPECT_NE(lines[1].find("[read_from_file] Successfully loaded A_dce_key: key_mode=1, meth=9\33[0m"),
            std::string::npos);
  EXPECT_EQ(lines[0].substr(0, 11), "\33[37;1m [D]");
  EXPECT_EQ(lines[2], "rc=0");
  EXPECT_EQ(lines[3], "record 2 7 10 73");
  EXPECT_EQ(lines[4], "record 1 9 20 83");
}

// Each file's two records are kept as they stand; only the A and B key
// modes are reported (on debug lines, before the result).
TEST_F(KeyReader, RecordsAreKeptAsTheyStand) {
  const struct {
    const char *name;
    std::string content;
    const char *records;
    bool reported;
  } cases[] = {
      {"zeros: two NONE records", std::string(136, '\0'), "record 0 0 0 0\nrecord 0 0 0 0\n", false},
      {"other key modes", Record(7, 1, 0) + Record(0, 3, 0), "record 7 1 0 63\nrecord 0 3 0 63\n", false},
      {"bytes after the pair", Record(1, 1, 1) + Record(2, 2, 2) + std::string(64, '\x55'),
       "record 1 1 1 64\nrecord 2 2 2 65\n", true},
  };
  for (const auto &c : cases) {
    WriteFile(dir / "k", c.content);
    ChildResult r = Read({dir / "k"});
    std::string expected = std::string("rc=0\n") + c.records;
    // Reported cases have debug lines before rc=0, so the text is searched for. The others must
    // match the whole output, which also proves that nothing was logged there.
    if (c.reported) {
      EXPECT_NE(r.out.find(expected), std::string::npos) << c.name << ": " << r.out;
    } else {
      EXPECT_EQ(r.out, expected) << c.name;
    }
  }
}

TEST_F(KeyReader, WithoutDebugInTheMaskASuccessfulReadIsSilent) {
  WriteFile(dir / "k", Record(1, 1, 1) + Record(2, 2, 2));
  ChildResult r = RunInChild([&] {
    Quor_R12::CCommonLog::GetInstance().SetLogLevel(Quor_R12::LOG_ERROR);
    // The exit code carries the result because standard output has to stay empty.
    return CReadDceKey::GetInstance().read_from_file(dir / "k") == 0 ? 0 : 1;
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(KeyReader, ShortFileIsRefusedAndTheRecordsKeepTheirKeys) {
  WriteFile(dir / "good", Record(1, 1, 1) + Record(2, 2, 2));
  // The newer modes, meths and seeds all differ from the good file's, so a record taken over in
  // part would show.
  std::string newer = Record(2, 5, 100) + Record(1, 6, 110);
  // A record is 2 + 2 + 64 = 68 bytes and two make 136. 70 holds one whole record and 135 is a
  // single byte short; even then neither record may change.
  for (std::size_t size : {0u, 1u, 70u, 135u}) {
    WriteFile(dir / "short", newer.substr(0, size));
    ChildResult r = Read({dir / "good", dir / "short"});
    EXPECT_NE(r.out.find("rc=-1\nrecord 1 1 1 64\nrecord 2 2 2 65\n"), std::string::npos) << size << ": " << r.out;
    std::string line = LinesWith(r, "[E]");
    EXPECT_NE(line.find("[read_from_file] Refusing key file " + dir / "short" + ": it has " + std::to_string(size) +
                        " bytes, 136 needed"),
              std::string::npos)
        << line;
  }
}

TEST_F(KeyReader, MissingFileLogsTheOpenErrorAndKeepsTheRecords) {
  WriteFile(dir / "good", Record(1, 1, 1) + Record(2, 2, 2));
  // The good file is read first to fill the records, so the failed open has something to lose.
  ChildResult r = Read({dir / "good", dir / "missing"});
  EXPECT_NE(r.out.find("[read_from_file] Error opening file for reading.\33[0m"), std::string::npos);
  EXPECT_NE(r.out.find("rc=-1\nrecord 1 1 1 64\nrecord 2 2 2 65\n"), std::string::npos) << r.out;
}

TEST_F(KeyReader, OnlyATrustworthyFileIsRead) {
  std::string pair = Record(1, 1, 1) + Record(2, 2, 2);
  WriteFile(dir / "target", pair, 0600);
  // The target would be accepted by itself (mode 0600), so a refusal comes from the link alone.
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  // No process opens this FIFO for writing, so a blocking open would hang until the child is
  // stopped.
  mkfifo((dir / "fifo").c_str(), 0600);
  mkdir((dir / "dir").c_str(), 0700);
  WriteFile(dir / "m0664", pair, 0664);
  WriteFile(dir / "m0666", pair, 0666);
  WriteFile(dir / "m0620", pair, 0620);
  WriteFile(dir / "m0644", pair, 0644);
  WriteFile(dir / "m0600", pair, 0600);
  WriteFile(dir / "m0400", pair, 0400);
  // Mode 0644 is accepted for the file m0644, so here the owner is the only ground for refusal.
  WriteFile(dir / "other", pair, 0644);
  AnotherUsersFiles anotherUser(dir.path());
  if (anotherUser.Possible()) {
    ASSERT_EQ(chown((dir / "other").c_str(), kAnotherUser, kAnotherUser), 0);
  }

  const struct {
    const char *name;
    int rc;
    std::string why;
    bool anotherUsersFile = false;
  } cases[] = {
      {"link", -1, "it is a symbolic link"},
      {"fifo", -1, "it is not a regular file"},
      {"dir", -1, "it is not a regular file"},
      {"m0664", -1, "it is writable by group or others (mode 0664)"},
      {"m0666", -1, "it is writable by group or others (mode 0666)"},
      {"m0620", -1, "it is writable by group or others (mode 0620)"},
      {"other", -1, "it is owned by uid " + std::to_string(kAnotherUser), true},
      {"m0644", 0, ""},
      {"m0600", 0, ""},
      {"m0400", 0, ""},
  };
  for (const auto &c : cases) {
    // Giving a file to another user may be impossible for whoever runs the tests; then just this
    // row is skipped.
    if (c.anotherUsersFile && !anotherUser.CanRun(c.name)) continue;
    ChildResult r = Read({dir / c.name});
    EXPECT_FALSE(r.timedOut) << c.name << ": the read was still waiting after " << kReadBound << " s";
    EXPECT_NE(r.out.find("rc=" + std::to_string(c.rc) + "\n"), std::string::npos) << c.name << r.out;
    if (c.rc == 0) continue;
    EXPECT_NE(r.out.find(std::string("Refusing key file ") + (dir / c.name) + ": " + c.why), std::string::npos)
        << c.name << ": " << r.out;
    // A fresh child's records are zero, and a refused file leaves them so.
    EXPECT_NE(r.out.find("record 0 0 0 0\nrecord 0 0 0 0\n"), std::string::npos) << c.name;
  }
  anotherUser.End();
}

// The directory that holds the key file is judged before the file is
// opened, and the file is opened in the very directory judged; then the
// file opened is judged, not its name. So neither a directory that others
// may write, swapped for a trusted one once the file in it is open, nor a
// file that others may write, swapped for a trusted one at its name once
// it is open, lets the open file through.
TEST_F(KeyReader, WhatIsSwappedInAfterTheOpenIsNotWhatIsJudged) {
  const std::string planted = dir / "keys", trusted = dir / "trusted";
  const std::string pair = Record(1, 1, 1) + Record(2, 2, 2), other = Record(1, 3, 3) + Record(2, 4, 4);
  const struct {
    const char *name;
    mode_t directory, file;  // the modes of what is planted
    std::string from, to;    // what is renamed away, and what is renamed to its name
    std::string why;
    bool opened;  // the planted file is opened (and the swap made) at all
  } cases[] = {
      {"the directory", 0777, 0644, planted, trusted,
       "directory " + planted + " is writable by others without the sticky bit (mode 0777)", false},
      {"the file", 0755, 0666, planted + "/k", trusted + "/k", "it is writable by group or others (mode 0666)", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(planted);
    RemoveTree(trusted);
    MakeDirectory(planted, c.directory);
    WriteFile(planted + "/k", pair, c.file);
    MakeDirectory(trusted);
    WriteFile(trusted + "/k", other);
    bool swapped = false;
    ChildResult r = RunInChild([&] {
      if (chdir(dir.path().c_str()) != 0) return 99;
      g_openedName = "k";
      g_afterOpen = [&] {
        swapped = rename(c.from.c_str(), (c.from + ".old").c_str()) == 0 && rename(c.to.c_str(), c.from.c_str()) == 0;
      };
      std::printf("rc=%d\n", CReadDceKey::GetInstance().read_from_file(planted + "/k"));
      PrintRecords();
      return swapped ? 1 : 0;
    });
    EXPECT_NE(r.out.find("Refusing key file " + planted + "/k: " + c.why), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rc=-1\nrecord 0 0 0 0\nrecord 0 0 0 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, c.opened ? 1 : 0)
        << (c.opened ? "no swap was made" : "opened before its directory was judged");
    RemoveTree(c.from + ".old");
  }
}
