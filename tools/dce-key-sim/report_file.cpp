#include "tools/dce-key-sim/report_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sandbox/whole_file.h"
#include "tools/dce-key-sim/cleanup.h"

namespace host {

namespace {

// The temporary file being written, for a signal's clean-up.
char g_temporary[4096];

// A new file beside `path`, named ".NAME.XXXXXX", opened for writing.
int CreateTemporary(const std::string &dir, const std::string &base) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    std::string name = dir + "/." + base + ".";
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    if (name.size() >= sizeof g_temporary) {
      errno = ENAMETOOLONG;
      return -1;
    }
    RegisterTemporaryFile(nullptr);
    std::snprintf(g_temporary, sizeof g_temporary, "%s", name.c_str());
    RegisterTemporaryFile(g_temporary);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) RegisterTemporaryFile(nullptr);
      return fd;
    }
  }
  RegisterTemporaryFile(nullptr);
  errno = EEXIST;
  return -1;
}

std::string Why(const std::string &what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string WriteReportFile(const std::string &path, const std::string &text) {
  std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (base.empty() || base == "." || base == "..") return path + " names no file";
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return path + " is not a regular file";
  }
  int fd = CreateTemporary(dir == "/" ? "" : dir, base);
  if (fd < 0) return Why("cannot create a temporary file in " + dir);
  std::string temporary = g_temporary;
  bool ok = fchmod(fd, 0644) == 0 && sandbox::WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
  std::string why = ok ? "" : Why("cannot write " + temporary);
  if (close(fd) != 0 && ok) {
    ok = false;
    why = Why("cannot write " + temporary);
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    why = Why("cannot rename " + temporary + " to " + path);
  }
  if (!ok) unlink(temporary.c_str());
  RegisterTemporaryFile(nullptr);
  if (ok) {
    // The rename itself reaches the disk with the directory.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
  }
  return why;
}

}  // namespace host
