// The logger's observable behaviour. Each case runs in a fresh child
// process, since the logger is a process-wide singleton.
#include <atomic>
#include <csignal>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "public/log/CommonLog.h"
#include "public/log/line/log_line.h"
#include "src/readers/log_line_parse.h"
#include "tests/support/cannot_run.h"
#include "tests/support/child.h"
#include "tests/support/test_files.h"

using namespace Quor_R12;
using namespace testing_support;

namespace {

// In this file it is called only from bodies that run in a child, so each case meets a logger with
// its starting mask, no configured path and no open file.
CCommonLog &Log() { return CCommonLog::GetInstance(); }

// The named copy gives SetLogPath a modifiable string, so callers may pass a const string or a
// literal such as "".
void SetPath(const std::string &path) {
  std::string copy = path;
  Log().SetLogPath(copy);
}

// Runs `body` in a child whose working directory is `dir`.
ChildResult InDir(const std::string &dir, const std::function<void()> &body) {
  // The directory change happens in the child, so the test process keeps its own. Exit code 99
  // tells a failed chdir from a body that ran to its end.
  return RunInChild([&] {
    if (chdir(dir.c_str()) != 0) return 99;
    body();
    return 0;
  });
}

// With no file or several, the result is a text such as "<2 log files>", so a comparison with the
// expected bytes fails and shows the count.
std::string OnlyLogFile(const std::string &dir) {
  auto files = LogFilesIn(dir);
  return files.size() == 1 ? ReadFile(dir + "/" + files[0]) : "<" + std::to_string(files.size()) + " log files>";
}

// Used with regex_match, so it must cover the whole line from the colour code to the blank after
// the reset. Two lines run together, or one cut short, do not match.
const std::regex kInfoLine(
    "\x1b\\[32;1m \\[I\\] \\[[0-9]{8}\\]\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\]\\[[0-9]+\\] "
    "line [0-9]+ [0-9]+\x1b\\[0m ");

}  // namespace

TEST(Logger, MaskZeroWritesNothingAndCreatesNoFile) {
  ScratchDir dir;
  ChildResult r = InDir(dir.path(), [] {
    Log().SetLogLevel(static_cast<ELOGLEVEL>(0));
    // 3 is no single level but the bits 1 and 2 together; a zero mask shares no bit with it
    // either.
    for (int level : {1, 2, 4, 8, 16, 3}) Log().WriteLog(static_cast<ELOGLEVEL>(level), "quiet");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(LogFilesIn(dir.path()).empty());
}

TEST(Logger, MaskSelectsLevelsAndUnknownLevelsReadN) {
  ScratchDir dir;
  ChildResult r = InDir(dir.path(), [] {
    Log().WriteLog(LOG_DEBUG_EX, "debug-ex hidden by the default mask 15");
    Log().SetLogLevel(LOG_ERROR);
    // Level and mask are compared bit by bit: 3 & 1 is 1, so this line is written, while further
    // down 3 & 4 is 0 and the line is dropped.
    Log().WriteLog(static_cast<ELOGLEVEL>(3), "three passes a mask with 1");
    Log().WriteLog(LOG_WARNING, "warning hidden");
    Log().SetLogLevel(LOG_INFO);
    Log().WriteLog(static_cast<ELOGLEVEL>(3), "three hidden by 4");
  });
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  // The escape byte and "[34;1m" make 7 characters and " [N]" makes 4, hence 11.
  EXPECT_EQ(lines[0].substr(0, 11), "\33[34;1m [N]");
  EXPECT_NE(lines[0].find(" three passes a mask with 1\33[0m "), std::string::npos);
}

TEST(Logger, FileAndStdoutGetIdenticalBytesAndTheFileIsNamedByTheFirstLine) {
  ScratchDir dir;
  std::time_t before = std::time(nullptr);
  ChildResult r = InDir(dir.path(), [] {
    // 31 is 1 + 2 + 4 + 8 + 16, so each of the five levels below passes.
    Log().SetLogLevel(static_cast<ELOGLEVEL>(31));
    for (int level : {1, 2, 4, 8, 16}) {
      Log().WriteLog(static_cast<ELOGLEVEL>(level), "[%s:%d] [%s] level %d", QUOR_LOG_POS, level);
    }
  });
  std::time_t after = std::time(nullptr);
  auto files = LogFilesIn(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadFile(dir / files[0]), r.out);
  EXPECT_EQ(Lines(r.out).size(), 5u);

  bool nameMatches = false;
  // The child's first line falls somewhere between the two clock readings, so the name for each
  // second in that span is tried. Were only one reading used, a second ticking over would fail the
  // case.
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local;
    localtime_r(&t, &local);
    nameMatches |= files[0] == LogFileName("", local);
  }
  EXPECT_TRUE(nameMatches) << files[0];
}

TEST(Logger, HostTextPendingOnStdoutComesOutFirst) {
  ScratchDir dir;
  ChildResult r = InDir(dir.path(), [] {
    static char buffer[4096];
    // Full buffering keeps "host text\n" in the buffer despite its newline, so it is still pending
    // when the logger writes. The buffer is static because stdout goes on using it after this body
    // returns.
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    std::printf("host text\n");
    Log().WriteLog(LOG_INFO, "ours");
  });
  EXPECT_EQ(r.out.substr(0, 10), "host text\n");
  EXPECT_EQ(Count(r.out, "ours"), 1u);
}

TEST(Logger, FirstLogPathWinsAndAnEmptyFirstPathKeepsTheWorkingDirectory) {
  ScratchDir dir;
  std::string a = dir / "a", b = dir / "b";
  mkdir(a.c_str(), 0755);
  mkdir(b.c_str(), 0755);
  InDir(dir.path(), [&] {
    SetPath(a);
    SetPath(b);
    Log().WriteLog(LOG_INFO, "to a");
  });
  EXPECT_EQ(LogFilesIn(a).size(), 1u);
  EXPECT_TRUE(LogFilesIn(b).empty());
  EXPECT_TRUE(LogFilesIn(dir.path()).empty());

  ScratchDir dir2;
  std::string c = dir2 / "c";
  mkdir(c.c_str(), 0755);
  InDir(dir2.path(), [&] {
    // An empty path counts as the first one too: it uses up the single choice, so the path c after
    // it has no effect.
    SetPath("");
    SetPath(c);
    Log().WriteLog(LOG_INFO, "to the working directory");
  });
  EXPECT_EQ(LogFilesIn(dir2.path()).size(), 1u);
  EXPECT_TRUE(LogFilesIn(c).empty());
}

// Before any file is open, a log path that may not hold the log (here one
// that anyone may write without the sticky bit) is not used: the file then
// opens in the working directory, and its first line says why.
TEST(Logger, UntrustedPathBeforeTheFirstLineKeepsTheWorkingDirectory) {
  ScratchDir dir;
  std::string open = dir / "open";
  mkdir(open.c_str(), 0755);
  // mkdir's mode is reduced by the umask but chmod's is not, so only this call makes sure of 0777.
  chmod(open.c_str(), 0777);
  ChildResult r = InDir(dir.path(), [&] {
    SetPath(open);
    Log().WriteLog(LOG_INFO, "kept here");
  });
  auto lines = Lines(r.out);
  // One WriteLog gives two lines: the warning about the path, then the line itself. Both must also
  // be in the file, as the last check shows.
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].substr(0, 11), "\33[33;1m [W]");
  EXPECT_NE(lines[0].find("[SetLogPath] log_path " + open + " is not used: directory " + open +
                          " is writable by others without the sticky bit (mode 0777); the log stays in the working "
                          "directory\33"),
            std::string::npos)
      << lines[0];
  EXPECT_TRUE(LogFilesIn(open).empty());
  EXPECT_EQ(OnlyLogFile(dir.path()), r.out);
}

// Each line that finds no file reaches standard output after its fopen
// note; the first line that can open the file is the file's first.
TEST(Logger, MissingDirectoryFailsEachLineUntilALineCanBeWritten) {
  ScratchDir dir;
  std::string later = dir / "later";
  ChildResult r = InDir(dir.path(), [&] {
    SetPath(later);
    Log().WriteLog(LOG_INFO, "first without a file");
    Log().WriteLog(LOG_INFO, "second without a file");
    mkdir(later.c_str(), 0755);
    Log().WriteLog(LOG_INFO, "third kept");
  });
  auto lines = Lines(r.out);
  // Two failed lines give a note and a text each, and the third gives its text alone: 2 + 2 + 1 =
  // 5.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  const std::regex fopenLine("fopen: " + later + "/Quor_R12_[0-9]{8}_[0-9]{6}\\.log failed");
  EXPECT_TRUE(std::regex_match(lines[0], fopenLine)) << lines[0];
  EXPECT_NE(lines[1].find("[I] ["), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("first without a file"), std::string::npos) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], fopenLine)) << lines[2];
  EXPECT_NE(lines[3].find("second without a file"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("third kept"), std::string::npos);
  EXPECT_EQ(OnlyLogFile(later), lines[4] + "\n");
}

TEST(Logger, ExistingFileOfTheSameNameIsAppendedToNotTruncated) {
  ScratchDir dir;
  std::time_t now = std::time(nullptr);
  // The child's file name depends on the second in which it writes, so files for five seconds in a
  // row are laid out for it to meet one of them.
  for (std::time_t t = now; t < now + 5; ++t) {
    std::tm local;
    localtime_r(&t, &local);
    WriteFile(dir / LogFileName("", local), "earlier process\n");
  }
  ChildResult r = InDir(dir.path(), [] { Log().WriteLog(LOG_INFO, "appended"); });
  bool found = false;
  for (const std::string &name : LogFilesIn(dir.path())) {
    std::string text = ReadFile(dir / name);
    if (text != "earlier process\n") {
      EXPECT_EQ(text, "earlier process\n" + r.out);
      found = true;
    }
  }
  // If the child had changed none of the files, the loop would have compared nothing and passed;
  // this catches it.
  EXPECT_TRUE(found);
}

TEST(Logger, ConfiguredPathMovesTheAlreadyOpenFileWithItsLines) {
  ScratchDir dir;
  std::string target = dir / "logs";
  mkdir(target.c_str(), 0755);
  ChildResult r = InDir(dir.path(), [&] {
    Log().WriteLog(LOG_INFO, "before the path");
    SetPath(target);
    Log().WriteLog(LOG_INFO, "after the path");
  });
  EXPECT_TRUE(LogFilesIn(dir.path()).empty());
  EXPECT_EQ(OnlyLogFile(target), r.out);
  EXPECT_EQ(Lines(r.out).size(), 2u);
}

TEST(Logger, MoveAcrossFileSystemsCopiesTheFile) {
  struct stat here, shm;
  ScratchDir dir;
  // A rename works only within one file system, so the two device numbers must differ for the copy
  // to be exercised.
  if (stat(dir.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    DCE_CANNOT_RUN("no second file system (/dev/shm) beside " + dir.path());
  }
  ScratchDir target("/dev/shm");
  ChildResult r = InDir(dir.path(), [&] {
    Log().WriteLog(LOG_INFO, "before the path");
    SetPath(target.path());
    Log().WriteLog(LOG_INFO, "after the path");
  });
  EXPECT_TRUE(LogFilesIn(dir.path()).empty());
  EXPECT_EQ(OnlyLogFile(target.path()), r.out);
}

TEST(Logger, NewLogFilesAreWritableByTheOwnerOnlyEvenUnderUmaskZero) {
  ScratchDir dir;
  ChildResult r = InDir(dir.path(), [] {
    // With no bits masked out, the mode seen below is the one the logger itself asks for. It goes
    // to stderr, apart from the log line on stdout.
    umask(0);
    Log().WriteLog(LOG_INFO, "first");
    struct stat st;
    for (const std::string &name : LogFilesIn(".")) {
      if (stat(name.c_str(), &st) == 0) std::fprintf(stderr, "%o", static_cast<unsigned>(st.st_mode & 0777));
    }
  });
  EXPECT_EQ(r.err, "644");
}

TEST(Logger, DeadStdoutReaderLosesTheLineOnStdoutOnly) {
  ScratchDir dir;
  ChildResult r = InDir(dir.path(), [] {
    int ends[2];
    if (pipe(ends) != 0) return;
    // With the read end closed, a write to the pipe fails and raises SIGPIPE. The child must
    // neither die of it nor be left with it pending, which would strike the host once it unblocked
    // the signal.
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    Log().WriteLog(LOG_INFO, "line 1 1");
    sigset_t now;
    sigpending(&now);
    std::fprintf(stderr, "pending %d", sigismember(&now, SIGPIPE));
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "pending 0");
  EXPECT_NE(OnlyLogFile(dir.path()).find(" line 1 1\33[0m \n"), std::string::npos);
}

TEST(Logger, MoveNeverOverwritesAFileOfTheSameName) {
  ScratchDir dir;
  std::string target = dir / "logs";
  mkdir(target.c_str(), 0755);
  ChildResult r = InDir(dir.path(), [&] {
    Log().WriteLog(LOG_INFO, "ours");
    // The file's name is known only once the first line has opened it, so the child itself plants
    // the clashing file before setting the path.
    for (const std::string &name : LogFilesIn(".")) WriteFile(target + "/" + name, "theirs\n");
    SetPath(target);
    Log().WriteLog(LOG_INFO, "ours again");
  });
  EXPECT_TRUE(LogFilesIn(dir.path()).empty());
  EXPECT_EQ(OnlyLogFile(target), "theirs\n" + r.out);
}

TEST(Logger, UnusablePathKeepsTheFileAndSaysWhyOnce) {
  ScratchDir dir;
  std::string missing = dir / "missing";
  ChildResult r = InDir(dir.path(), [&] {
    Log().WriteLog(LOG_INFO, "before");
    SetPath(missing);
    Log().WriteLog(LOG_INFO, "after");
  });
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[1].substr(0, 11), "\33[33;1m [W]");
  EXPECT_NE(lines[1].find("[SetLogPath] log file "), std::string::npos);
  EXPECT_NE(lines[1].find(missing), std::string::npos);
  EXPECT_EQ(OnlyLogFile(dir.path()), r.out);
}

TEST(Logger, LinesFromManyThreadsStayWholeAndMatchTheFile) {
  ScratchDir dir;
  ChildResult r = InDir(dir.path(), [] {
    std::atomic<bool> done{false};
    std::thread maskChanger([&] {
      // Mask 15 lets LOG_INFO through and mask 1 does not, so how many of the 2400 lines appear is
      // left to chance. The checks therefore look at each line's shape and at equality with the
      // file, not at a count.
      for (int i = 0; !done; ++i) Log().SetLogLevel(static_cast<ELOGLEVEL>(i % 2 ? 15 : 1));
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < 300; ++i) Log().WriteLog(LOG_INFO, "line %d %d", t, i);
      });
    }
    for (auto &w : writers) w.join();
    done = true;
    // The mask changer must have ended before the mask is set for the last time, or it could hide
    // the closing line. That line makes sure the output is not empty even if every writer's line
    // was dropped.
    maskChanger.join();
    Log().SetLogLevel(LOG_INFO);
    Log().WriteLog(LOG_INFO, "line 99 0");
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;  // a sanitizer report ends the child early
  auto lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  for (const std::string &line : lines) ASSERT_TRUE(std::regex_match(line, kInfoLine)) << line;
  EXPECT_EQ(OnlyLogFile(dir.path()), r.out);
}
