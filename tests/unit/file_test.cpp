#include "public/file/file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "public/file/trusted_file.h"
#include "tests/support/another_user.h"
#include "tests/support/cannot_run.h"
#include "tests/support/test_files.h"

namespace {

using Quor_R12::Status;
using namespace testing_support;

TEST(File, PathParts) {
  // The split is at the last slash: a//b gives a/ and b, and host/logs/ gives host/logs and an
  // empty base. Without a slash the directory is a dot, and for /tmp the root slash is kept.
  const struct {
    const char *name, *directory, *base;
  } cases[] = {{"config.ini", ".", "config.ini"}, {"/tmp", "/", "tmp"}, {"/tmp/x.bin", "/tmp", "x.bin"},
               {"host/logs/", "host/logs", ""},   {"/", "/", ""},       {"a//b", "a/", "b"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quor_R12::DirectoryOf(c.name), c.directory);
    EXPECT_EQ(Quor_R12::BaseNameOf(c.name), c.base);
  }
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(Quor_R12::AbsolutePath("logs/a.log"), std::string(cwd) + "/logs/a.log");
  EXPECT_EQ(Quor_R12::AbsolutePath("/var/log/a.log"), "/var/log/a.log");
}

TEST(File, TextsForMessages) {
  EXPECT_EQ(Quor_R12::ErrnoText("cannot open x", ENOENT), std::string("cannot open x: ") + std::strerror(ENOENT));
  EXPECT_EQ(Quor_R12::ModeText(0644), "0644");
  // The leading 4 is the set-user-ID bit, which stays in the text.
  EXPECT_EQ(Quor_R12::ModeText(S_IFREG | 04755), "4755");  // the file type is not a permission
  EXPECT_TRUE(Status::Ok().ok());
  EXPECT_FALSE(Status::Error("it is not a regular file").ok());
}

// What a whole read takes and refuses, without ever blocking (a FIFO no one
// writes) or reading without end (a device).
TEST(File, WholeFileReads) {
  ScratchDir dir;
  const std::string regular = dir.path() + "/config.ini", fifo = dir.path() + "/fifo";
  WriteFile(regular, "[config]\nlog_level = 1\n");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char *name;
    std::string path;
    bool whole;       // ReadWholeFile, else ReadFileStart(path, 4)
    const char *why;  // "" for a read
    std::string bytes;
  } cases[] = {
      {"a regular file", regular, true, "", "[config]\nlog_level = 1\n"},
      {"its start", regular, false, "", "[con"},
      {"a device, whole", "/dev/zero", true, "it is not a regular file", ""},
      {"a device's start", "/dev/zero", false, "", std::string(4, '\0')},
      {"a directory", dir.path(), true, "it is not a regular file", ""},
      {"a directory's start", dir.path(), false, "it is a FIFO or a directory", ""},
      {"a FIFO", fifo, true, "it is not a regular file", ""},
      {"a FIFO's start", fifo, false, "it is a FIFO or a directory", ""},
      {"a missing file", dir.path() + "/none", true, "cannot open it: No such file or directory", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Old text in the buffer shows up a read that appends to it or leaves it alone instead of
    // replacing it.
    std::string text = "left over";
    Status read = c.whole ? Quor_R12::ReadWholeFile(c.path, &text) : Quor_R12::ReadFileStart(c.path, 4, &text);
    EXPECT_EQ(read.why, c.why);
    // After a refusal the buffer's content is left unchecked.
    if (read.ok()) {
      EXPECT_EQ(text, c.bytes);
    }
  }
}

// The read(2) calls this thread has made, by the kernel's count; the count's
// own read is counted in the next count.
long ReadsSoFar() {
  char text[4096];
  int fd = open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
  if (fd >= 0) close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char *at = std::strstr(text, "syscr: ");
  return at == nullptr ? -1 : std::atol(at + 7);
}

// A regular file is read with one read(2) sized by its fstat: the one byte
// more that it asks comes back short at the end. Only a size that no longer
// holds costs more reads, and the bytes are all read all the same.
TEST(File, RegularFileReadOnceBySize) {
  ScratchDir dir;
  const std::string path = dir / "config.ini", bytes = "[config]\nlog_level = 1\n";
  WriteFile(path, bytes);
  const long first = ReadsSoFar();
  if (first < 0) DCE_CANNOT_RUN("no read count in /proc/thread-self/io (the kernel keeps no task I/O accounting)");
  const long countsItself = ReadsSoFar() - first;
  const struct {
    const char *name;
    std::size_t size, limit;
    std::string bytes;
    long reads;
  } cases[] = {
      {"its size", bytes.size(), SIZE_MAX, bytes, 1},
      {"grown since its fstat", bytes.size() - 5, SIZE_MAX, bytes, 3},
      {"shrunk since its fstat", bytes.size() + 5, SIZE_MAX, bytes, 2},
      {"no more than the limit", bytes.size(), 4, bytes.substr(0, 4), 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text = "left over";
    long before = ReadsSoFar();
    Status read = Quor_R12::ReadRegularFile(fd, c.size, &text, c.limit);
    long reads = ReadsSoFar() - before - countsItself;
    close(fd);
    EXPECT_TRUE(read.ok()) << read.why;
    EXPECT_EQ(text, c.bytes);
    EXPECT_EQ(reads, c.reads);
  }
}

// A call's judgements all take the effective user of its start, however
// the host's threads change it during the call; after the call, the user
// of the moment.
TEST(File, OneEffectiveUserForACall) {
  using testing_support::kAnotherUser;
  if (geteuid() != 0) DCE_CANNOT_RUN("needs root, to change the effective user");
  ScratchDir dir;
  const std::string path = dir / "key.bin";
  WriteFile(path, "x", 0600);
  ASSERT_EQ(chown(path.c_str(), kAnotherUser, kAnotherUser), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const std::string refusal = "it is owned by uid " + std::to_string(kAnotherUser) + ", not by root";
  const Quor_R12::FileRule rule{S_IWGRP | S_IWOTH};
  ASSERT_EQ(seteuid(kAnotherUser), 0);
  {
    Quor_R12::EffectiveUserSnapshot call;
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(Quor_R12::EffectiveUser(), kAnotherUser);
    EXPECT_TRUE(Quor_R12::JudgeFile(st, rule).ok());
  }
  EXPECT_EQ(Quor_R12::EffectiveUser(), 0u);
  EXPECT_EQ(Quor_R12::JudgeFile(st, rule).why, refusal);
}

// How many descriptors the process holds.
int OpenDescriptorCount() {
  int count = 0;
  DIR *fds = opendir("/proc/self/fd");
  while (dirent *e = fds == nullptr ? nullptr : readdir(fds)) count += e->d_name[0] != '.' ? 1 : 0;
  if (fds != nullptr) closedir(fds);
  return count - 1;  // the listing's own
}

// What OpenTrustedFile makes of each kind of file by the key file's rule
// (no write for group or others, a link never followed) and by
// config.ini's (its group may write it, a trusted link is followed, and
// the group of a directory it may write joins its writers). What it
// opens is open for reading and closed on exec; on every other path it
// holds no descriptor.
TEST(File, OpenTrustedFileOutcomes) {
  ScratchDir scratch;
  const std::string dir = scratch.path();
  WriteFile(dir + "/regular", "x");
  WriteFile(dir + "/group", "x", 0664);
  WriteFile(dir + "/others", "x", 0646);
  MakeDirectory(dir + "/directory");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("regular", (dir + "/link").c_str()), 0);
  MakeDirectory(dir + "/shared", 0775);
  WriteFile(dir + "/shared/file", "x");
  struct stat shared;
  ASSERT_EQ(stat((dir + "/shared").c_str(), &shared), 0);
  WriteFile(dir + "/theirs", "x");
  ASSERT_EQ(symlink("regular", (dir + "/their-link").c_str()), 0);
  AnotherUsersFiles anotherUser(dir);
  if (anotherUser.Possible()) {
    ASSERT_EQ(chown((dir + "/theirs").c_str(), kAnotherUser, kAnotherUser), 0);
    ASSERT_EQ(lchown((dir + "/their-link").c_str(), kAnotherUser, kAnotherUser), 0);
  }
  const std::string theirs = "owned by uid " + std::to_string(kAnotherUser) + ", not by " + TrustedOwners(geteuid());
  const std::string missing = "cannot open it: " + std::string(std::strerror(ENOENT));
  const struct {
    const char *name;
    std::string key, config;  // why each refuses it, "" where it is opened
    int keyError = 0, configError = 0;
    bool anotherUsers = false;
  } cases[] = {
      {"regular", "", ""},
      {"group", "it is writable by group or others (mode 0664)", ""},
      {"others", "it is writable by group or others (mode 0646)", "it is writable by others (mode 0646)"},
      {"directory", "it is not a regular file", "it is not a regular file"},
      {"fifo", "it is not a regular file", "it is not a regular file"},
      {"none", missing, missing, ENOENT, ENOENT},
      {"link", "it is a symbolic link", "", ELOOP},
      {"shared/file",
       "directory " + dir + "/shared is writable by group " + std::to_string(shared.st_gid) +
           " without the sticky bit (mode 0775)",
       ""},
      {"theirs", "it is " + theirs, "it is " + theirs, 0, 0, true},
      {"their-link", "it is a symbolic link", "link " + dir + "/their-link is " + theirs, ELOOP, 0, true},
  };
  for (const auto &c : cases) {
    if (c.anotherUsers && !anotherUser.CanRun(c.name)) continue;
    for (bool key : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (key ? ", the key file's rule" : ", config.ini's rule"));
      Quor_R12::Writers writers;
      Quor_R12::FileRule rule{S_IWGRP | S_IWOTH};
      if (!key) {
        rule.forbiddenWrite = S_IWOTH;
        rule.followLink = true;
        rule.writers = &writers;
      }
      const int before = OpenDescriptorCount();
      {
        Quor_R12::TrustedFile file = Quor_R12::OpenTrustedFile(dir + "/" + c.name, rule);
        EXPECT_EQ(file.status.why, key ? c.key : c.config);
        EXPECT_EQ(file.error, key ? c.keyError : c.configError);
        EXPECT_EQ(OpenDescriptorCount(), before + (file.status.ok() ? 1 : 0));
        if (file.status.ok()) {
          EXPECT_EQ(fcntl(file.fd, F_GETFD), FD_CLOEXEC);
          EXPECT_EQ(fcntl(file.fd, F_GETFL) & O_ACCMODE, O_RDONLY);
          EXPECT_EQ(file.st.st_size, 1);
        } else {
          EXPECT_EQ(file.fd, -1);
        }
        const std::vector<gid_t> joined =
            c.name == std::string("shared/file") && !key ? std::vector<gid_t>{shared.st_gid} : std::vector<gid_t>{};
        EXPECT_EQ(writers.groups, joined);
      }
      EXPECT_EQ(OpenDescriptorCount(), before);
    }
  }
  anotherUser.End();
}

TEST(File, WritesNeverCreateOrReplaceUnasked) {
  ScratchDir dir;
  const std::string path = dir.path() + "/key.bin";
  // No file exists yet, so this must fail and leave none behind.
  EXPECT_FALSE(Quor_R12::WriteExistingFile(path, "x").ok());
  EXPECT_FALSE(Exists(path));
  ASSERT_TRUE(Quor_R12::WriteNewFile(path, "first", 0600).ok());
  EXPECT_EQ(Quor_R12::WriteNewFile(path, "second", 0600).why, "cannot open it: " + std::string(std::strerror(EEXIST)));
  // Two bytes written over the five of "first" change just its start.
  ASSERT_TRUE(Quor_R12::WriteExistingFile(path, "FI").ok());
  EXPECT_EQ(ReadFile(path), "FIrst");  // not truncated
}

}  // namespace
