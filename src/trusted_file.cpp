/*
 * Opens a path part by part from directory descriptors and follows symbolic links itself, so that
 * a link's owner and the directory holding it are judged before its target is used. Walk does this
 * for both kinds of path and returns an open directory, or dir -1 with the reason in why. Groups
 * that may write a judged directory can be gathered in a Writers, and OpenDirectoryNamedBy checks
 * such groups against another directory. WhyUntrusted applies the matching rule to a file's own
 * stat data.
 */
#include "src/trusted_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace {

// As the kernel allows, before a walk gives up with ELOOP.
constexpr int kMaxLinks = 40;
// A path or a link's target, as the system allows them.
constexpr std::size_t kPathRoom = 4096;

bool OwnedByUs(uid_t owner) { return owner == geteuid() || owner == 0; }

std::string OwnerWhy(const std::string &what, uid_t owner) {
  return what + " is owned by uid " + std::to_string(owner) + ", not by uid " + std::to_string(geteuid()) +
         " or root";
}

std::string Join(const std::string &where, const std::string &name) {
  if (where.empty()) return name;
  return where.back() == '/' ? where + name : where + "/" + name;
}

// Puts the parts of path before those still to be walked, in order. Empty parts are dropped:
// "a//b/" gives a and b, "/" gives none.
void PushFront(const std::string &path, std::deque<std::string> *parts) {
  std::deque<std::string> front;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) front.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  parts->insert(parts->begin(), front.begin(), front.end());
}

// Why the directory `fd` (named `where`) lets others change what it holds,
// or "". With `writers`, its group's write bit (without sticky) makes the
// group a writer instead of a refusal.
std::string JudgeHolder(int fd, const std::string &where, Writers *writers) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "cannot stat directory " + where + ": " + std::strerror(errno);
  const std::string what = "directory " + where;
  if (!OwnedByUs(st.st_uid)) return OwnerWhy(what, st.st_uid);
  // In a sticky directory only an entry's owner, the directory's owner or root may rename or
  // remove it, so the write bits no longer matter: /tmp with mode 1777 passes.
  if ((st.st_mode & S_ISVTX) != 0) return "";
  if ((st.st_mode & S_IWOTH) != 0) {
    return what + " is writable by others without the sticky bit (mode " + ModeText(st.st_mode) + ")";
  }
  if ((st.st_mode & S_IWGRP) != 0) {
    if (writers == nullptr) {
      return what + " is writable by group " + std::to_string(st.st_gid) + " without the sticky bit (mode " +
             ModeText(st.st_mode) + ")";
    }
    writers->Add(st.st_gid);
  }
  return "";
}

// An O_PATH descriptor of `name` in `dir`, never 0, 1 or 2.
int OpenPathAt(int dir, const char *name, int flags) {
  return AboveStandardStreams(openat(dir, name, flags | O_PATH | O_CLOEXEC));
}

enum class End { kDirectory, kFileName };

// out.dir is the directory in which the next part is looked up, and rest holds the parts still to
// come. A link's target goes in front of rest: in /a/l/f, with l pointing to ../b, the walk goes
// on from /a with "..", "b", "f".
TrustedPath Walk(const std::string &path, End end, Writers *writers) {
  TrustedPath out;
  // Every refusal leaves dir at -1. The error is passed by value, so the close here cannot change
  // it.
  auto refuse = [&](std::string why, int error = 0) {
    out.why = std::move(why);
    out.error = error;
    if (out.dir >= 0) close(out.dir);
    out.dir = -1;
    return std::move(out);
  };
  if (path.empty()) return refuse("the name is empty", ENOENT);
  bool absolute = path[0] == '/';
  // Messages name the working directory, not ".". Buffers live on the
  // heap: a caller's thread may have a small stack.
  std::string buffer(kPathRoom, '\0');
  // If getcwd fails, where stays empty: Join then leaves names relative and messages fall back to
  // ".".
  out.where = absolute ? "/" : getcwd(&buffer[0], buffer.size()) != nullptr ? buffer.c_str() : "";
  out.dir = OpenPathAt(AT_FDCWD, absolute ? "/" : ".", O_DIRECTORY);
  if (out.dir < 0) return refuse("cannot open " + std::string(absolute ? "/" : ".") + ": " + std::strerror(errno), errno);
  std::deque<std::string> rest;
  PushFront(path, &rest);
  if (end == End::kFileName && (rest.empty() || rest.back() == "." || rest.back() == "..")) {
    return refuse(path + " names a directory", EISDIR);
  }
  int links = 0;
  while (!rest.empty()) {
    std::string part = rest.front();
    rest.pop_front();
    if (part == ".") continue;
    const std::string name = Join(out.where, part);
    // The last part is handed back as a name, not opened. If it is a link it is followed below, so
    // the final name and directory may differ from those in path.
    if (end == End::kFileName && rest.empty()) {
      struct stat st;
      // A missing file is the caller's to report, as is anything but a link.
      if (fstatat(out.dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        std::string why = JudgeHolder(out.dir, out.where.empty() ? "." : out.where, writers);
        if (!why.empty()) return refuse(why);
        out.name = part;
        return out;
      }
    }
    // With O_PATH, O_NOFOLLOW opens a link itself instead of failing. fstat and readlinkat then
    // see the same link even if the name is replaced meanwhile.
    int next = OpenPathAt(out.dir, part.c_str(), O_NOFOLLOW);
    struct stat st;
    if (next < 0 || fstat(next, &st) != 0) {
      int error = errno;
      if (next >= 0) close(next);
      return refuse("cannot open " + name + ": " + std::strerror(error), error);
    }
    if (S_ISLNK(st.st_mode)) {
      ssize_t n = -1;
      std::string why;
      if (!OwnedByUs(st.st_uid)) {
        why = OwnerWhy("link " + name, st.st_uid);
      } else if (++links > kMaxLinks) {
        // Links are counted over the whole walk, so a cycle ends at the 41st.
        why = "cannot open " + name + ": " + std::strerror(ELOOP);
      } else if ((n = readlinkat(next, "", &buffer[0], buffer.size())) < 0 ||
                 static_cast<std::size_t>(n) == buffer.size()) {
        // readlinkat cuts a long target without an error, so a full buffer counts as too long.
        why = "cannot read link " + name + ": " + std::strerror(n < 0 ? errno : ENAMETOOLONG);
      } else {
        // Whoever may write this directory can replace the link, so it is judged like the final
        // one.
        why = JudgeHolder(out.dir, out.where.empty() ? "." : out.where, writers);
      }
      close(next);
      if (!why.empty()) return refuse(why);
      // readlinkat adds no terminating NUL, hence the length n.
      std::string to(buffer, 0, static_cast<std::size_t>(n));
      // An absolute target restarts at the root; a relative one goes on from the directory that
      // holds the link.
      if (!to.empty() && to[0] == '/') {
        close(out.dir);
        out.where = "/";
        out.dir = OpenPathAt(AT_FDCWD, "/", O_DIRECTORY);
        if (out.dir < 0) return refuse(std::string("cannot open /: ") + std::strerror(errno), errno);
      }
      PushFront(to, &rest);
      // A target of "/" adds no parts, which leaves no file name to return.
      if (end == End::kFileName && rest.empty()) return refuse("link " + name + " names a directory", EISDIR);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      close(next);
      return refuse("cannot open " + name + ": " + std::strerror(ENOTDIR), ENOTDIR);
    }
    close(out.dir);
    out.dir = next;
    out.where = name;
  }
  if (out.where.empty()) out.where = ".";
  std::string why = JudgeHolder(out.dir, out.where, writers);
  if (!why.empty()) return refuse(why);
  return out;
}

// Why the groups of `writers` may not all write the directory `dir`
// already, or "".
std::string WhyWritersCannotWrite(const Writers &writers, const struct stat &dir) {
  // Creating files in a directory takes both its write and search bits. With mode 0775 and group
  // 50, group 50 passes and group 51 does not.
  const bool allMay = (dir.st_mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH);
  const bool groupMay = (dir.st_mode & (S_IWGRP | S_IXGRP)) == (S_IWGRP | S_IXGRP);
  for (gid_t group : writers.groups) {
    if (!allMay && !(groupMay && dir.st_gid == group)) {
      return "config.ini may be changed by group " + std::to_string(group) + ", which may not write there (mode " +
             ModeText(dir.st_mode) + ", group " + std::to_string(dir.st_gid) + ")";
    }
  }
  return "";
}

}  // namespace

// A process that has closed a standard stream gets its number for the next file opened, and output
// meant for the stream would land there. Such a descriptor is moved to 3 or above and the old one
// closed. If the move fails, the result is -1 with fcntl's errno kept across the close.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int error = errno;
  close(fd);
  errno = error;
  return high;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The caller's mask decides: mode 0664 passes with S_IWOTH alone but is refused once S_IWGRP is
// included.
std::string WhyUntrusted(const struct stat &st, mode_t forbiddenWrite) {
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (!OwnedByUs(st.st_uid)) return OwnerWhy("it", st.st_uid);
  if ((st.st_mode & forbiddenWrite) != 0) {
    const char *who = (forbiddenWrite & S_IWGRP) != 0 ? "group or others" : "others";
    return std::string("it is writable by ") + who + " (mode " + ModeText(st.st_mode) + ")";
  }
  return "";
}

void Writers::Add(gid_t group) {
  if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
}

TrustedPath::~TrustedPath() {
  if (dir >= 0) close(dir);
}

TrustedPath::TrustedPath(TrustedPath &&other) noexcept
    : dir(other.dir), name(std::move(other.name)), where(std::move(other.where)), why(std::move(other.why)),
      error(other.error) {
  // Leaves one owner of the descriptor, so it is closed once.
  other.dir = -1;
}

// The caller must close the result; the destructor no longer will.
int TrustedPath::Release() {
  int fd = dir;
  dir = -1;
  return fd;
}

TrustedPath OpenTrustedDirectory(const std::string &path, Writers *writers) {
  return Walk(path, End::kDirectory, writers);
}

TrustedPath OpenTrustedFileName(const std::string &path, Writers *writers) {
  return Walk(path, End::kFileName, writers);
}

TrustedPath OpenDirectoryNamedBy(const std::string &path, const Writers &writers) {
  // No Writers is passed, so a directory that its group may write without the sticky bit is
  // refused outright.
  TrustedPath dir = OpenTrustedDirectory(path);
  if (dir.dir < 0) return dir;
  struct stat st;
  std::string why;
  if (fstat(dir.dir, &st) != 0) {
    why = "cannot stat directory " + dir.where + ": " + std::strerror(errno);
  } else if (why = WhyWritersCannotWrite(writers, st); !why.empty()) {
    why = "directory " + dir.where + ": " + why;
  }
  if (!why.empty()) {
    // Release first sets dir to -1, which marks the refusal and keeps the destructor from closing
    // it again.
    close(dir.Release());
    dir.why = why;
  }
  return dir;
}
