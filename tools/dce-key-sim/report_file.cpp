#include "tools/dce-key-sim/report_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "public/file/file.h"
#include "public/file/trusted_file.h"
#include "tools/dce-key-sim/cleanup.h"

namespace dce_key_sim {

namespace {

using Quor_R12::ErrnoText;
using Quor_R12::Status;

// The temporary file being written, its name in its directory, for a
// signal's clean-up.
char g_temporary[NAME_MAX + 1];

// The descriptor that `path` names by convention, -1 for none.
int NamedDescriptor(const std::string &path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    std::size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) != 0 || path.size() == length || path.size() > length + 6 ||
        path.find_first_not_of("0123456789", length) != std::string::npos) {
      continue;
    }
    return std::atoi(path.c_str() + length);
  }
  return -1;
}

// Whether others than this user may create or replace entries in the
// directory `st`: its owner, its group or everyone.
bool OthersMayWrite(const struct stat &st) {
  return (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The directory `dir` (absolute), reached by the library's walk, so that
// no link of another user is followed, and nothing that is swapped on the
// way after a check: opened, -1 with `why` when refused.
int OpenReportDirectory(const std::string &dir, Status *why) {
  Quor_R12::TrustedPath walked = Quor_R12::OpenReachedDirectory(dir);
  if (!walked.status.ok()) {
    *why = Status::Error(walked.error != 0 ? "cannot create a temporary file in " + dir + ": " + walked.status.why
                                           : dir + " is refused: " + walked.status.why);
    return -1;
  }
  int fd = openat(walked.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) *why = Status::Error(ErrnoText("cannot create a temporary file in " + dir, errno));
  return fd;
}

// Where the link `base` in the directory `dirFd` (named `dir`) leads; ""
// when it cannot be read.
std::string LinkTarget(int dirFd, const std::string &dir, const std::string &base) {
  char to[PATH_MAX];
  ssize_t n = readlinkat(dirFd, base.c_str(), to, sizeof to);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof to) return "";
  std::string target(to, static_cast<std::size_t>(n));
  return target[0] == '/' ? target : (dir == "/" ? "" : dir) + "/" + target;
}

Status WriteStream(int fd, const std::string &name, const std::string &text) {
  std::fflush(nullptr);  // what the tool wrote before comes first
  if (Quor_R12::WriteAll(fd, text.data(), text.size())) return Status::Ok();
  return Status::Error(ErrnoText("cannot write to " + name, errno));
}

// Opens the pipe, device or socket at `path` and writes to it. Opened
// without blocking, so that a pipe no one reads is refused at once.
Status OpenStream(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENXIO) return Status::Error(path + " is a pipe or socket that no one reads");
  if (fd < 0) return Status::Error(ErrnoText("cannot open " + path, errno));
  struct stat st;
  Status written;
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    written = Status::Error(path + " is no longer a pipe or device");
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    written = Status::Error(ErrnoText("cannot write to " + path, errno));
  } else {
    written = WriteStream(fd, path, text);
  }
  close(fd);
  return written;
}

// A new file in the directory `dirFd`, ".BASE.XXXXXX", mode 0644, opened
// for writing; its name in `leaf`. It is made relative to the
// descriptor, so that it lands in the directory examined.
int MakeTemporary(int dirFd, const std::string &base, std::string *leaf) {
  if (base.size() + 8 > NAME_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = Quor_R12::MakeHiddenFile(dirFd, base, O_RDWR, leaf);
  if (fd < 0) return -1;
  if (fchmod(fd, 0644) != 0) {
    int error = errno;
    close(fd);
    unlinkat(dirFd, leaf->c_str(), 0);
    errno = error;
    return -1;
  }
  return fd;
}

// MakeTemporary, with signals held until the file is registered, so that
// a clean-up never misses it.
int CreateTemporary(int dirFd, const std::string &base, std::string *leaf) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int fd = MakeTemporary(dirFd, base, leaf);
  int error = errno;
  if (fd >= 0) {
    RegisterTemporaryFile(-1, nullptr);
    std::snprintf(g_temporary, sizeof g_temporary, "%s", leaf->c_str());
    RegisterTemporaryFile(dirFd, g_temporary);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return fd;
}

// Replaces `base` in the directory `dirFd` (named `dir`) whole.
Status Replace(int dirFd, const std::string &dir, const std::string &base, const std::string &text) {
  std::string leaf;
  int fd = CreateTemporary(dirFd, base, &leaf);
  if (fd < 0) return Status::Error(ErrnoText("cannot create a temporary file in " + dir, errno));
  std::string temporary = (dir == "/" ? "" : dir) + "/" + leaf;
  bool ok = Quor_R12::WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
  Status written = ok ? Status::Ok() : Status::Error(ErrnoText("cannot write " + temporary, errno));
  if (close(fd) != 0 && ok) {
    ok = false;
    written = Status::Error(ErrnoText("cannot write " + temporary, errno));
  }
  if (ok && renameat(dirFd, leaf.c_str(), dirFd, base.c_str()) != 0) {
    ok = false;
    written = Status::Error(ErrnoText("cannot rename " + temporary + " to " + base + " in " + dir, errno));
  }
  if (!ok) unlinkat(dirFd, leaf.c_str(), 0);
  RegisterTemporaryFile(-1, nullptr);
  if (ok) fsync(dirFd);  // the rename itself reaches the disk with the directory
  return written;
}

Status WriteIn(int dirFd, const std::string &dir, const std::string &base, const std::string &path,
               const std::string &text) {
  struct stat dirSt, st, target;
  if (fstat(dirFd, &dirSt) != 0) return Status::Error(ErrnoText("cannot examine " + dir, errno));
  if (fstatat(dirFd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Status::Error(ErrnoText("cannot examine " + path, errno));
    return Replace(dirFd, dir, base, text);
  }
  bool planted = OthersMayWrite(dirSt) && (S_ISLNK(st.st_mode) || (!S_ISREG(st.st_mode) && st.st_uid != geteuid()));
  if (S_ISREG(st.st_mode) || planted) return Replace(dirFd, dir, base, text);
  if (S_ISLNK(st.st_mode)) {
    if (fstatat(dirFd, base.c_str(), &target, 0) != 0) {
      return Status::Error(ErrnoText(path + " is a link that leads nowhere", errno));
    }
    if (S_ISREG(target.st_mode)) {
      // The operator's own link: the file it leads to is replaced, reached
      // by the same walk.
      std::string to = LinkTarget(dirFd, dir, base);
      if (to.empty()) return Status::Error(ErrnoText("cannot follow " + path, errno));
      return WriteReportFile(to, text);
    }
    st = target;
  }
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return OpenStream(path, text);
  return Status::Error(path + " is not a regular file");
}

}  // namespace

bool IsStandardOutput(const std::string &path) { return NamedDescriptor(path) == STDOUT_FILENO; }

std::string FileReplacedFor(const std::string &path) {
  if (NamedDescriptor(path) >= 0) return "";
  struct stat st, dirSt;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? path : "";
  if (S_ISREG(st.st_mode)) return path;
  if (!S_ISLNK(st.st_mode)) return "";
  std::string dir = Quor_R12::DirectoryOf(path);
  if (stat(dir.c_str(), &dirSt) == 0 && OthersMayWrite(dirSt)) return path;  // a planted link is replaced
  std::string to = LinkTarget(AT_FDCWD, dir, path);                          // absolute: read where it is
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !to.empty() ? FileReplacedFor(to) : "";
}

Status WriteReportFile(const std::string &path, const std::string &text) {
  int named = NamedDescriptor(path);
  if (named >= 0) return WriteStream(named, path == "-" ? "standard output" : path, text);
  std::string base = Quor_R12::BaseNameOf(path);
  std::string dir = Quor_R12::DirectoryOf(path);
  if (base.empty() || base == "." || base == "..") return Status::Error(path + " names no file");
  // The directory is fixed from here: what is examined is what is written.
  Status refused;
  int dirFd = OpenReportDirectory(dir, &refused);
  if (dirFd < 0) return refused;
  Status written = WriteIn(dirFd, dir, base, path, text);
  close(dirFd);
  return written;
}

Status PrepareReplacement(const std::string &path, Replacement *out) {
  *out = Replacement();
  std::string file = FileReplacedFor(path);
  if (file.empty()) return Status::Ok();  // a stream
  const std::string dir = Quor_R12::DirectoryOf(file), base = Quor_R12::BaseNameOf(file);
  Status refused;
  int dirFd = OpenReportDirectory(dir, &refused);
  if (dirFd < 0) return refused;
  // A file without a name, so that not even SIGKILL leaves it behind; the
  // name it gets is drawn now, and shown to no one.
  std::string leaf;
  int fd = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0 && fchmod(fd, 0644) == 0) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[12];
    if (getentropy(random, sizeof random) == 0) {
      leaf = "." + base + ".";
      for (unsigned char byte : random) leaf += kLetters[byte % (sizeof kLetters - 1)];
      out->link = "/proc/self/fd/" + std::to_string(fd);
    }
  }
  if (out->link.empty()) {
    if (fd >= 0) close(fd);
    // Where the file system has no such files: a named one, made now.
    fd = MakeTemporary(dirFd, base, &leaf);
  }
  if (fd < 0 || leaf.size() > NAME_MAX) {
    Status failed = Status::Error(ErrnoText("cannot create a temporary file in " + dir, errno));
    if (fd >= 0) close(fd);
    close(dirFd);
    *out = Replacement();
    return failed;
  }
  out->dir = dirFd;
  out->name = base;
  out->temporary = fd;
  out->temporaryName = leaf;
  return Status::Ok();
}

void DiscardReplacement(Replacement *replacement) {
  if (replacement->dir >= 0 && replacement->link.empty()) {
    unlinkat(replacement->dir, replacement->temporaryName.c_str(), 0);
  }
  for (int fd : {replacement->temporary, replacement->dir}) {
    if (fd >= 0) close(fd);
  }
  *replacement = Replacement();
}

}  // namespace dce_key_sim
