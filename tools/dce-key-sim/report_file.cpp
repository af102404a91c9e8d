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
#include "tools/dce-key-sim/cleanup.h"

namespace dce_key_sim {

namespace {

using Quor_R12::ErrnoText;
using Quor_R12::Status;

// The temporary file being written, for a signal's clean-up.
char g_temporary[4096];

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

// The first link on the way to `dir` (absolute) that another user owns,
// with its owner; "" when there is none. Root's links (/var/run) and this
// user's own are the machine's layout, not a plant.
std::string LinkOfAnotherUser(const std::string &dir, uid_t *owner) {
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string prefix = dir.substr(0, slash);
    struct stat st;
    if (!prefix.empty() && lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != 0 &&
        st.st_uid != geteuid()) {
      *owner = st.st_uid;
      return prefix;
    }
    if (slash == std::string::npos) return "";
  }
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

// A new file in the directory `dirFd` (named `dir`), ".BASE.XXXXXX",
// opened for writing; its name in `leaf`. mkostemp makes it through the
// descriptor's /proc name, so that it lands in the directory examined;
// signals wait until it is registered, so that a clean-up never misses it.
int CreateTemporary(int dirFd, const std::string &dir, const std::string &base, std::string *leaf) {
  std::string name = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  if (name.size() >= sizeof g_temporary) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::string through = "/proc/self/fd/" + std::to_string(dirFd) + "/." + base + ".XXXXXX";
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int fd = mkostemp(&through[0], O_CLOEXEC);
  int error = errno;
  if (fd >= 0) {
    *leaf = Quor_R12::BaseNameOf(through);
    name.replace(name.size() - 6, 6, through, through.size() - 6, 6);
    RegisterTemporaryFile(nullptr);
    std::snprintf(g_temporary, sizeof g_temporary, "%s", name.c_str());
    RegisterTemporaryFile(g_temporary);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return fd;
}

// Replaces `base` in the directory `dirFd` (named `dir`) whole.
Status Replace(int dirFd, const std::string &dir, const std::string &base, const std::string &text) {
  std::string leaf;
  int fd = CreateTemporary(dirFd, dir, base, &leaf);
  if (fd < 0) return Status::Error(ErrnoText("cannot create a temporary file in " + dir, errno));
  std::string temporary = g_temporary;
  bool ok = fchmod(fd, 0644) == 0 && Quor_R12::WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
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
  RegisterTemporaryFile(nullptr);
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
      // The operator's own link: the file it leads to is replaced.
      char real[PATH_MAX];
      if (realpath(path.c_str(), real) == nullptr) return Status::Error(ErrnoText("cannot follow " + path, errno));
      return WriteReportFile(real, text);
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
  char real[PATH_MAX];
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && realpath(path.c_str(), real) != nullptr ? real : "";
}

Status WriteReportFile(const std::string &path, const std::string &text) {
  int named = NamedDescriptor(path);
  if (named >= 0) return WriteStream(named, path == "-" ? "standard output" : path, text);
  std::string base = Quor_R12::BaseNameOf(path);
  std::string dir = Quor_R12::DirectoryOf(path);
  if (base.empty() || base == "." || base == "..") return Status::Error(path + " names no file");
  uid_t owner = 0;
  std::string link = LinkOfAnotherUser(dir, &owner);
  if (!link.empty()) {
    return Status::Error(dir + " is reached through " + link + ", a link of uid " + std::to_string(owner) +
                         ": refused");
  }
  // The directory is fixed from here: what is examined is what is written.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Status::Error(ErrnoText("cannot create a temporary file in " + dir, errno));
  Status written = WriteIn(dirFd, dir, base, path, text);
  close(dirFd);
  return written;
}

}  // namespace dce_key_sim
