#include "public/log/log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quor_R12 {

namespace {

std::string Why(const char *what, const std::string &name, int error) {
  return std::string(what) + " " + name + ": " + std::strerror(error);
}

// Why an opened log file must not be kept, or "".
std::string Refusal(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::string("cannot stat it: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != geteuid()) return "it is owned by uid " + std::to_string(st.st_uid);
  return "";
}

// True when `name` still names the file open as `fd`.
bool NamesOpenFile(const std::string &name, int fd) {
  struct stat byName, open;
  return lstat(name.c_str(), &byName) == 0 && fstat(fd, &open) == 0 && byName.st_dev == open.st_dev &&
         byName.st_ino == open.st_ino;
}

// Appends everything `from` holds to `to`, reading `from` from its start.
bool CopyContents(int from, int to) {
  char buffer[16384];
  for (off_t at = 0;;) {
    ssize_t n = pread(from, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0 || !WriteAll(to, buffer, static_cast<std::size_t>(n))) return false;
    at += n;
  }
}

}  // namespace

int OpenLogFileAt(const std::string &name, std::string *why, bool *created) {
  const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // An exclusive create first tells a new file from an existing one.
  int fd = open(name.c_str(), flags | O_CREAT | O_EXCL, 0644);
  bool made = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = open(name.c_str(), flags);
  if (fd < 0) {
    if (why != nullptr) *why = Why("cannot open", name, errno);
    return -1;
  }
  std::string refusal = Refusal(fd);
  if (!refusal.empty()) {
    close(fd);
    if (why != nullptr) *why = "refusing " + name + ": " + refusal;
    return -1;
  }
  if (fd <= STDERR_FILENO) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    close(fd);
    if (high < 0) {
      if (made) unlink(name.c_str());
      if (why != nullptr) *why = Why("cannot move the descriptor of", name, error);
      return -1;
    }
    fd = high;
  }
  if (created != nullptr) *created = made;
  return fd;
}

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
  // A name that no longer holds our file is not ours to move or remove.
  bool ours = NamesOpenFile(from, *fd);
  // The open descriptor follows a rename, so nothing needs reopening.
  if (ours && renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return "";
  if (ours && errno != EXDEV && errno != EEXIST && errno != EINVAL) {
    return Why("cannot move log file to", to, errno);
  }

  std::string why;
  bool created = false;
  int out = OpenLogFileAt(to, &why, &created);
  if (out < 0) return why;
  if (!CopyContents(*fd, out)) {
    why = Why("cannot copy to", to, errno);
    close(out);
    if (created) unlink(to.c_str());
    return why;
  }
  if (ours) unlink(from.c_str());
  close(*fd);
  *fd = out;
  return "";
}

}  // namespace Quor_R12
