/*
 * Moves whole byte strings between files and memory over raw descriptors, with false for failure.
 * Both path readers share one bounded loop; both path writers pass a freshly opened descriptor to
 * a helper that closes it. ReadAll and WriteAll leave the caller's descriptor open.
 */
#include "sandbox/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sandbox {

namespace {

bool WriteAndClose(int fd, const std::string &bytes) {
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  // Closing comes first so that it happens even after a failed write, and its own error counts
  // too.
  return close(fd) == 0 && ok;
}

}  // namespace

bool ReadWholeFile(const std::string &path, std::string *text) {
  return ReadFileStart(path, std::numeric_limits<std::size_t>::max(), text);
}

bool ReadFileStart(const std::string &path, std::size_t limit, std::string *text) {
  text->clear();
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISDIR(st.st_mode);
  char buffer[65536];
  while (ok && text->size() < limit) {
    // With a limit of 70000, a full first read of 65536 leaves at most 4464 for the next.
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - text->size()));
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) text->append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

bool ReadAll(int fd, std::string *text) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

bool WriteNewFile(const std::string &path, const std::string &bytes, mode_t mode) {
  return WriteAndClose(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode), bytes);
}

bool WriteExistingFile(const std::string &path, const std::string &bytes) {
  // Without truncation, bytes shorter than a regular file's content leave its old tail.
  return WriteAndClose(open(path.c_str(), O_WRONLY | O_CLOEXEC), bytes);
}

bool WriteAll(int fd, const char *data, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure, or the loop could spin without progress.
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace sandbox
