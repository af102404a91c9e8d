#include "public/file/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <unistd.h>

namespace Quor_R12 {

std::string ErrnoText(const std::string &context, int error) { return context + ": " + std::strerror(error); }

Status ReadAll(int fd, std::string *text, std::size_t limit) {
  // On the heap: a caller's thread may have a small stack. Not filled:
  // read(2) writes what is appended.
  constexpr std::size_t kChunk = 4096;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  while (text->size() < limit) {
    ssize_t n = read(fd, buffer.get(), std::min(kChunk, limit - text->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(ErrnoText("cannot read it", errno));
    if (n == 0) break;
    text->append(buffer.get(), static_cast<std::size_t>(n));
  }
  return Status::Ok();
}

Status ReadRegularFile(int fd, std::size_t size, std::string *text, std::size_t limit) {
  const std::size_t ask = size < limit ? size + 1 : limit;
  // One allocation of the size asked, not one per piece read.
  text->resize(ask);
  ssize_t n;
  do {
    n = read(fd, &(*text)[0], ask);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    text->clear();
    return Status::Error(ErrnoText("cannot read it", errno));
  }
  const std::size_t got = static_cast<std::size_t>(n);
  text->resize(got);
  if ((got < ask && got >= size) || got >= limit) return Status::Ok();
  return ReadAll(fd, text, limit);
}

std::string AbsolutePath(const std::string &name) {
  if (!name.empty() && name[0] == '/') return name;
  // On the heap: a caller's thread may have a small stack.
  std::string cwd(4096, '\0');
  if (getcwd(&cwd[0], cwd.size()) == nullptr) return name;
  return cwd.c_str() + ("/" + name);
}

std::string DirectoryOf(const std::string &name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::string BaseNameOf(const std::string &name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

int MakeHiddenFile(int dir, const std::string &to, int flags, std::string *temp) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != sizeof random) return -1;
    *temp = "." + to + ".";
    for (unsigned char r : random) *temp += kChars[r % (sizeof kChars - 1)];
    int fd = openat(dir, temp->c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int error = errno;
  close(fd);
  errno = error;
  return high;
}

}  // namespace Quor_R12
