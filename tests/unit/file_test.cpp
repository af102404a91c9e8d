/*
 * Checks path splitting, message texts and the whole-file helpers, the last against real files in
 * a scratch directory. The reading cases run a call, then compare the status text in why, which is
 * empty on success, and the bytes that came back. The writing case goes through one path in order,
 * from absent to created to partly overwritten.
 */
#include "public/file/file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
