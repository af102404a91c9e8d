/*
 * Reads and writes files by path in one call, returning a Status worded to follow the file's name.
 * Both readers share one routine and differ in the limit and file kinds accepted; both writers
 * hand a freshly opened descriptor to one that writes and closes it.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "public/file/file.h"

namespace Quor_R12 {

namespace {

// O_NONBLOCK lets a FIFO without a writer open at once, so its kind can be refused instead of the
// open hanging.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

Status WriteAndClose(int fd, const std::string &bytes) {
  if (fd < 0) return Status::Error(ErrnoText("cannot open it", errno));
  bool written = WriteAll(fd, bytes.data(), bytes.size());
  // Saved before close, which may overwrite errno.
  int error = errno;
  if (close(fd) != 0 && written) return Status::Error(ErrnoText("cannot write it", errno));
  return written ? Status::Ok() : Status::Error(ErrnoText("cannot write it", error));
}

// Reads the file `path` up to `limit` bytes when `accept` takes its kind.
Status ReadFile(const std::string &path, std::size_t limit, bool (*accept)(mode_t), const char *refusal,
                std::string *text) {
  text->clear();
  int fd = open(path.c_str(), kReadFlags);
  if (fd < 0) return Status::Error(ErrnoText("cannot open it", errno));
  struct stat st;
  // The kind is judged on the open descriptor, so a path swapped meanwhile changes nothing.
  Status status = fstat(fd, &st) != 0   ? Status::Error(ErrnoText("cannot stat it", errno))
                  : !accept(st.st_mode) ? Status::Error(refusal)
                  : S_ISREG(st.st_mode) ? ReadRegularFile(fd, static_cast<std::size_t>(st.st_size), text, limit)
                                        : ReadAll(fd, text, limit);
  close(fd);
  return status;
}

}  // namespace

Status ReadWholeFile(const std::string &path, std::string *text) {
  return ReadFile(
      path, std::numeric_limits<std::size_t>::max(), [](mode_t mode) { return S_ISREG(mode); },
      "it is not a regular file", text);
}

Status ReadFileStart(const std::string &path, std::size_t limit, std::string *text) {
  return ReadFile(
      path, limit, [](mode_t mode) { return !S_ISFIFO(mode) && !S_ISDIR(mode); }, "it is a FIFO or a directory", text);
}

// O_EXCL fails with EEXIST on any existing name, even a dangling link.
Status WriteNewFile(const std::string &path, const std::string &bytes, mode_t mode) {
  return WriteAndClose(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode), bytes);
}

// Neither creates nor truncates: 3 bytes written over a regular file of 10 leave its last 7.
Status WriteExistingFile(const std::string &path, const std::string &bytes) {
  return WriteAndClose(open(path.c_str(), O_WRONLY | O_CLOEXEC), bytes);
}

}  // namespace Quor_R12
