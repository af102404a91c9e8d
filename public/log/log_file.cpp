#include "public/log/log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quor_R12 {

namespace {

std::string Why(const char *what, const std::string &name) {
  return std::string(what) + " " + name + ": " + std::strerror(errno);
}

// Appends the contents of `from` to `to`; returns the open descriptor of
// `to` or -1 with `why` set. A copy that fails half-way removes what it made
// only when it created `to` itself.
int AppendCopy(const std::string &from, const std::string &to, std::string *why) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *why = Why("cannot read", from);
    return -1;
  }
  bool created = access(to.c_str(), F_OK) != 0;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (out < 0) {
    *why = Why("cannot create", to);
    close(in);
    return -1;
  }
  char buffer[16384];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0 || !WriteAll(out, buffer, static_cast<std::size_t>(n))) {
      *why = Why("cannot copy to", to);
      close(in);
      close(out);
      if (created) unlink(to.c_str());
      return -1;
    }
  }
  close(in);
  return out;
}

}  // namespace

bool WriteAll(int fd, const char *data, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string AbsolutePath(const std::string &name) {
  if (!name.empty() && name[0] == '/') return name;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return name;
  return std::string(cwd) + "/" + name;
}

std::string DirectoryOf(const std::string &absoluteName) {
  std::size_t slash = absoluteName.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : absoluteName.substr(0, slash);
}

std::string BaseNameOf(const std::string &name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool SameDirectory(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string MoveOpenFile(const std::string &from, const std::string &to, int *fd) {
  // The open descriptor follows a rename, so nothing needs reopening.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return "";
  if (errno != EXDEV && errno != EEXIST && errno != EINVAL) return Why("cannot move log file to", to);

  std::string why;
  int out = AppendCopy(from, to, &why);
  if (out < 0) return why;
  close(*fd);
  *fd = out;
  unlink(from.c_str());
  return "";
}

}  // namespace Quor_R12
