#include "public/log/log_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "public/file/file.h"
#include "public/file/trusted_file.h"
#include "public/log/write_signals.h"

namespace Quor_R12 {

namespace {

// Appending, never through a link, never blocking, closed on exec.
constexpr int kLogFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// The piece a copy moves at a time; on the heap, as a caller's thread may
// have a small stack.
constexpr std::size_t kCopyChunk = 16384;

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A failure whose errno the caller may still read.
Status Failure(int error, std::string why) {
  Status status = Status::Error(std::move(why));
  errno = error;
  return status;
}

// True when `name` in `dir` names the file that `open` describes.
bool Names(int dir, const std::string &name, const struct stat &open) {
  struct stat byName;
  return fstatat(dir, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(byName, open);
}

// Keeps `fd`, just opened as `name` in `dir` (and made by this open when
// `made`), as `*kept` when it may be the log file; on failure `*kept` is -1
// and errno says why, EPERM for a refused file.
Status Keep(int fd, int dir, const std::string &name, bool made, int *kept) {
  *kept = -1;
  if (fd < 0) {
    int error = errno;
    return Failure(error, ErrnoText("cannot open " + name, error));
  }
  struct stat st;
  if (Status judged = JudgeOpenedFile(fd, kLogFileRule, &st); !judged.ok()) {
    close(fd);
    return Failure(EPERM, "refusing " + name + ": " + judged.why);
  }
  *kept = AboveStandardStreams(fd);
  if (*kept < 0) {
    int error = errno;
    if (made) unlinkat(dir, name.c_str(), 0);
    return Failure(error, ErrnoText("cannot move the descriptor of " + name, error));
  }
  return Status::Ok();
}

Status OpenExistingLogFile(int dir, const std::string &name, int *fd) {
  return Keep(openat(dir, name.c_str(), kLogFlags), dir, name, false, fd);
}

ssize_t ReadAt(int fd, char *buffer, std::size_t length, off_t at) {
  ssize_t n;
  do {
    n = pread(fd, buffer, length, at);
  } while (n < 0 && errno == EINTR);
  return n;
}

std::size_t ChunkUpTo(off_t at, off_t end) {
  return static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kCopyChunk), end - at));
}

// Appends the bytes [at, end) of `from` to `to`, reading `from` by offset.
bool CopyRange(int from, int to, off_t at, off_t end, char *buffer) {
  while (at < end) {
    ssize_t n = ReadAt(from, buffer, ChunkUpTo(at, end), at);
    if (n <= 0) return n == 0;
    if (!WriteAllNoted(to, buffer, static_cast<std::size_t>(n))) return false;
    at += n;
  }
  return true;
}

// The length of the whole lines that `to` begins with and that begin the
// first `size` bytes of `from` too. `buffer` holds two chunks.
off_t LinesAlike(int from, int to, off_t size, char *buffer) {
  char *theirs = buffer + kCopyChunk;
  off_t at = 0, alike = 0;
  while (at < size) {
    ssize_t ours = ReadAt(from, buffer, ChunkUpTo(at, size), at);
    ssize_t n = std::min(ours, ReadAt(to, theirs, ChunkUpTo(at, size), at));
    ssize_t i = 0;
    while (i < n && buffer[i] == theirs[i]) {
      if (buffer[i++] == '\n') alike = at + i;
    }
    if (n <= 0 || i < n) break;
    at += n;
  }
  return alike;
}

// Renames `temp` to `to`, both in `dir`, unless a file has that name.
bool PlaceNew(int dir, const std::string &temp, const std::string &to) {
  if (renameat2(dir, temp.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Where the file system has no such rename, a link never replaces a file either.
  if (errno != EINVAL || linkat(dir, temp.c_str(), dir, to.c_str(), 0) != 0) return false;
  unlinkat(dir, temp.c_str(), 0);
  return true;
}

// Makes `to` appear at once in `dir` as `*fd`, holding what `from` held
// when `open` was taken of it, with its mode: the copy is made under a
// hidden name beside it and renamed into place, never over a file. A
// failure names the file `shown`, with errno EEXIST when a file has taken
// the name meanwhile.
Status PlaceCopy(int from, const struct stat &open, int dir, const std::string &to, const std::string &shown,
                 char *buffer, int *fd) {
  std::string temp;
  int made = MakeHiddenFile(dir, to, O_RDWR | O_APPEND, &temp);
  *fd = AboveStandardStreams(made);
  if (*fd >= 0 && CopyRange(from, *fd, 0, open.st_size, buffer) && fchmod(*fd, open.st_mode & 0777) == 0 &&
      PlaceNew(dir, temp, to)) {
    return Status::Ok();
  }
  int error = errno;
  if (made >= 0) unlinkat(dir, temp.c_str(), 0);
  if (*fd >= 0) close(*fd);
  *fd = -1;
  return Failure(error,
                 ErrnoText(std::string(made < 0 ? "cannot create a copy beside " : "cannot copy to ") + shown, error));
}

}  // namespace

Status OpenLogFileAt(int dir, const std::string &name, int *fd) {
  // An exclusive create first tells a new file from an existing one.
  int made = openat(dir, name.c_str(), kLogFlags | O_CREAT | O_EXCL, 0644);
  if (made < 0 && errno == EEXIST) return OpenExistingLogFile(dir, name, fd);
  return Keep(made, dir, name, true, fd);
}

bool SameDirectory(const std::string &a, int b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && fstat(b, &sb) == 0 && SameFile(sa, sb);
}

Status MoveOpenFile(const std::string &from, int toDir, const std::string &to, const std::string &shownTo, int *fd) {
  struct stat open;
  if (fstat(*fd, &open) != 0) return Status::Error(ErrnoText("cannot stat log file " + from, errno));
  // A name that no longer holds our file is not ours to move or remove.
  bool ours = Names(AT_FDCWD, from, open);
  if (ours) {
    // The open descriptor follows a rename, so nothing needs reopening.
    if (renameat2(AT_FDCWD, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) {
      if (Names(toDir, to, open)) return Status::Ok();
      // Where others may write the old directory, they may have swapped a
      // file of theirs in between the check and the rename: it goes back
      // (or, where its old name is taken again, away), and the log is
      // copied from its descriptor instead.
      if (renameat2(toDir, to.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE) != 0) {
        unlinkat(toDir, to.c_str(), 0);
      }
    } else {
      int error = errno;
      // Gone meanwhile: a host that shared the file has moved it.
      bool gone = error == ENOENT && !Names(AT_FDCWD, from, open);
      if (error != EXDEV && error != EEXIST && error != EINVAL && !gone) {
        return Status::Error(ErrnoText("cannot move log file to " + shownTo, error));
      }
    }
  }

  std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * kCopyChunk]);
  if (!buffer) return Status::Error(ErrnoText("cannot copy to " + shownTo, ENOMEM));
  bool placed = false;
  int out;
  Status opened = OpenExistingLogFile(toDir, to, &out);
  if (!opened.ok() && errno == ENOENT) {
    opened = PlaceCopy(*fd, open, toDir, to, shownTo, buffer.get(), &out);
    placed = opened.ok();
    // A host that shared the file placed its copy first.
    if (!opened.ok() && errno == EEXIST) opened = OpenExistingLogFile(toDir, to, &out);
  }
  if (!opened.ok()) return opened;
  struct stat target;
  bool same = fstat(out, &target) == 0 && SameFile(target, open);
  if (!placed && !same) {
    off_t held = LinesAlike(*fd, out, open.st_size, buffer.get());
    if (!CopyRange(*fd, out, held, open.st_size, buffer.get())) {
      Status failed = Status::Error(ErrnoText("cannot copy to " + shownTo, errno));
      close(out);
      return failed;
    }
  }
  if (Names(AT_FDCWD, from, open)) unlink(from.c_str());
  close(*fd);
  *fd = out;
  return Status::Ok();
}

}  // namespace Quor_R12
