#include "public/file/trusted_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/capability.h>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

#include "public/file/file.h"
#include "public/file/group_class.h"

namespace Quor_R12 {

namespace {

// As the kernel allows, before a walk gives up with ELOOP.
constexpr int kMaxLinks = 40;
// A path or a link's target, as the system allows them.
constexpr std::size_t kPathRoom = 4096;

// The snapshot's user, or -1 while none is taken.
std::atomic<long long> g_effectiveUser{-1};

bool OwnedByUs(uid_t owner) { return owner == EffectiveUser() || owner == 0; }

std::string OwnerWhy(const std::string &what, uid_t owner) {
  const uid_t us = EffectiveUser();
  return what + " is owned by uid " + std::to_string(owner) + ", not by " +
         (us == 0 ? std::string("root") : "uid " + std::to_string(us) + " or root");
}

std::string Join(const std::string &where, const std::string &name) {
  if (where.empty()) return name;
  return where.back() == '/' ? where + name : where + "/" + name;
}

// Fails where the directory `fd`, described by `st` (named `where`), lets
// others change what it holds. With `writers`, write granted to its group
// class (its group's write bit, or an ACL entry) without sticky makes
// whoever has it a writer instead of a refusal, and so is its owner where
// owners count.
Status JudgeHolder(int fd, const struct stat &st, const std::string &where, Writers *writers) {
  // Named only in a refusal: a directory judged fit builds no text.
  auto what = [&where] { return "directory " + where; };
  if (!OwnedByUs(st.st_uid)) return Status::Error(OwnerWhy(what(), st.st_uid));
  if (writers != nullptr) writers->AddOwner(st.st_uid);
  if ((st.st_mode & S_ISVTX) != 0) return Status::Ok();
  if ((st.st_mode & S_IWOTH) != 0) {
    return Status::Error(what() + " is writable by others without the sticky bit (mode " + ModeText(st.st_mode) + ")");
  }
  if ((st.st_mode & S_IWGRP) == 0) return Status::Ok();
  if (writers != nullptr) {
    writers->AddGroupClass(fd, st, what());
    return Status::Ok();
  }
  GroupClass group;
  Status read = GroupClassWriters(fd, st, false, what(), &group);
  if (read.ok() && group.users.empty() && group.groups.empty()) return Status::Ok();  // an ACL's mask alone
  std::string who = read.ok() ? group.Text() : "group " + std::to_string(st.st_gid);
  return Status::Error(what() + " is writable by " + who + " without the sticky bit (mode " + ModeText(st.st_mode) +
                       ")");
}

// An O_PATH descriptor of `name` in `dir`, never 0, 1 or 2.
int OpenPathAt(int dir, const char *name, int flags) {
  return AboveStandardStreams(openat(dir, name, flags | O_PATH | O_CLOEXEC));
}

// kReached: a directory that is not judged itself.
enum class End { kDirectory, kFileName, kReached };

// One walk along a path. Its state lives on the heap, and each step is a
// function of its own: a caller's thread may have a small stack.
class Walker {
 public:
  Walker(End end, bool followLast, Writers *writers) : m_end(end), m_followLast(followLast), m_writers(writers) {}

  TrustedPath Run(const std::string &path) {
    if (Start(path)) {
      while (!m_rest.empty() && Step()) {
      }
      if (m_rest.empty() && m_out.name.empty() && m_out.dir >= 0 && m_end != End::kReached) Judge();
    }
    return std::move(m_out);
  }

 private:
  // Records the refusal; always false.
  bool Fail(const std::string &why, int error = 0) {
    m_out.status = Status::Error(why);
    m_out.error = error;
    if (m_out.dir >= 0) close(m_out.dir);
    m_out.dir = -1;
    return false;
  }

  bool FailToOpen(const std::string &name, int error) { return Fail(ErrnoText("cannot open " + name, error), error); }

  // Puts the components of `path` before those still to walk.
  void Push(const std::string &path) {
    std::size_t end = path.size();
    while (end > 0) {
      std::size_t slash = path.rfind('/', end - 1);
      std::size_t from = slash == std::string::npos ? 0 : slash + 1;
      if (end > from) m_rest.push_back(path.substr(from, end - from));
      if (slash == std::string::npos) break;
      end = slash;
    }
  }

  // Starts at "/" or at the working directory.
  __attribute__((noinline)) bool Start(const std::string &path) {
    if (path.empty()) return Fail("the name is empty", ENOENT);
    bool absolute = path[0] == '/';
    // Messages name the working directory, not ".".
    m_out.where = absolute ? "/" : getcwd(m_buffer, sizeof m_buffer) != nullptr ? m_buffer : ".";
    m_out.dir = OpenPathAt(AT_FDCWD, absolute ? "/" : ".", O_DIRECTORY);
    m_dirStatTaken = false;
    if (m_out.dir < 0) return FailToOpen(absolute ? "/" : ".", errno);
    Push(path);
    if (m_end == End::kFileName && (m_rest.empty() || m_rest.front() == "." || m_rest.front() == "..")) {
      return Fail(path + " names a directory", EISDIR);
    }
    return true;
  }

  // Judges the directory reached, by the step's fstat of it where the step
  // that reached it made one; false when refused.
  bool Judge() {
    if (!m_dirStatTaken && fstat(m_out.dir, &m_dirStat) != 0) {
      return Fail(ErrnoText("cannot stat directory " + m_out.where, errno));
    }
    m_dirStatTaken = true;
    Status judged = JudgeHolder(m_out.dir, m_dirStat, m_out.where, m_writers);
    return judged.ok() || Fail(judged.why);
  }

  // Walks the next component; false when the walk ends there (refused,
  // or at the file's name).
  __attribute__((noinline)) bool Step() {
    std::string part = std::move(m_rest.back());
    m_rest.pop_back();
    if (part == ".") return true;
    if (m_end == End::kFileName && m_rest.empty()) {
      struct stat st;
      // A missing file is the caller's to report, as is anything but a
      // link to follow.
      if (!m_followLast || fstatat(m_out.dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        if (Judge()) m_out.name = part;
        return false;
      }
    }
    int next = OpenPathAt(m_out.dir, part.c_str(), O_NOFOLLOW);
    struct stat st;
    if (next < 0 || fstat(next, &st) != 0) {
      int error = errno;
      if (next >= 0) close(next);
      return FailToOpen(Join(m_out.where, part), error);
    }
    if (S_ISLNK(st.st_mode)) return Follow(next, st, Join(m_out.where, part));
    if (!S_ISDIR(st.st_mode)) {
      close(next);
      return FailToOpen(Join(m_out.where, part), ENOTDIR);
    }
    close(m_out.dir);
    m_out.dir = next;
    m_out.where = Join(m_out.where, part);
    m_dirStat = st;
    m_dirStatTaken = true;
    return true;
  }

  // Follows the link `link` (described by `st`, named `name`) when it and
  // the directory holding it may be trusted; closes `link`.
  __attribute__((noinline)) bool Follow(int link, const struct stat &st, const std::string &name) {
    ssize_t n = -1;
    bool followed = false;
    if (!OwnedByUs(st.st_uid)) {
      Fail(OwnerWhy("link " + name, st.st_uid));
    } else if (++m_links > kMaxLinks) {
      FailToOpen(name, ELOOP);
    } else if ((n = readlinkat(link, "", m_buffer, sizeof m_buffer)) < 0 ||
               static_cast<std::size_t>(n) == sizeof m_buffer) {
      Fail(ErrnoText("cannot read link " + name, n < 0 ? errno : ENAMETOOLONG));
    } else {
      followed = Judge();
    }
    close(link);
    if (!followed) return false;
    std::string to(m_buffer, static_cast<std::size_t>(n));
    if (!to.empty() && to[0] == '/') {
      close(m_out.dir);
      m_out.where = "/";
      m_out.dir = OpenPathAt(AT_FDCWD, "/", O_DIRECTORY);
      m_dirStatTaken = false;
      if (m_out.dir < 0) return FailToOpen("/", errno);
    }
    bool wasLast = m_rest.empty();
    Push(to);
    if (m_end == End::kFileName && (m_rest.empty() || (wasLast && (m_rest.front() == "." || m_rest.front() == "..")))) {
      return Fail("link " + name + " names a directory", EISDIR);
    }
    return true;
  }

  const End m_end;
  const bool m_followLast;  // with kFileName: a link at the file's name is followed
  Writers *const m_writers;
  TrustedPath m_out;
  std::vector<std::string> m_rest;  // the components still to walk, the next one last
  char m_buffer[kPathRoom];         // getcwd's and readlinkat's, not filled before they write it
  int m_links = 0;
  struct stat m_dirStat;  // of m_out.dir, when m_dirStatTaken
  bool m_dirStatTaken = false;
};

TrustedPath Walk(const std::string &path, End end, Writers *writers, bool followLast = false) {
  return std::make_unique<Walker>(end, followLast, writers)->Run(path);
}

// Fails unless `writers` are known and may all write (and search) the
// directory `fd` (named `where`, described by `dir`) already.
Status WritersMayWrite(const Writers &writers, int fd, const struct stat &dir, const std::string &where) {
  if (!writers.unknown.empty()) return Status::Error("who may change config.ini is not known: " + writers.unknown);
  if (writers.groups.empty() && writers.users.empty()) return Status::Ok();
  if ((dir.st_mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH)) return Status::Ok();
  GroupClass may;
  if (Status read = GroupClassWriters(fd, dir, true, "directory " + where, &may); !read.ok()) return read;
  auto in = [](const auto &ids, auto id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  auto mayNot = [&dir](const std::string &who, const char *holder, unsigned id) {
    return Status::Error("config.ini may be changed by " + who + ", which may not write there (mode " +
                         ModeText(dir.st_mode) + ", " + holder + " " + std::to_string(id) + ")");
  };
  for (gid_t group : writers.groups) {
    if (!in(may.groups, group)) return mayNot("group " + std::to_string(group), "group", dir.st_gid);
  }
  const bool ownerMay = (dir.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
  for (uid_t user : writers.users) {
    if (!(ownerMay && dir.st_uid == user) && !in(may.users, user)) {
      return mayNot("user " + std::to_string(user), "owner", dir.st_uid);
    }
  }
  return Status::Ok();
}

}  // namespace

EffectiveUserSnapshot::EffectiveUserSnapshot() { g_effectiveUser.store(geteuid(), std::memory_order_relaxed); }

EffectiveUserSnapshot::~EffectiveUserSnapshot() { g_effectiveUser.store(-1, std::memory_order_relaxed); }

uid_t EffectiveUser() {
  long long user = g_effectiveUser.load(std::memory_order_relaxed);
  return user >= 0 ? static_cast<uid_t>(user) : geteuid();
}

Status JudgeFile(const struct stat &st, const FileRule &rule) {
  if (!S_ISREG(st.st_mode)) return Status::Error("it is not a regular file");
  if (rule.oursAlone) {
    if (st.st_uid != EffectiveUser()) return Status::Error("it is owned by uid " + std::to_string(st.st_uid));
    // A second name, which anyone may link to a file of ours, would let
    // them choose where what we write goes.
    if (st.st_nlink != 1) return Status::Error("it has " + std::to_string(st.st_nlink) + " links");
  } else if (!OwnedByUs(st.st_uid)) {
    return Status::Error(OwnerWhy("it", st.st_uid));
  }
  if ((st.st_mode & rule.forbiddenWrite) != 0) {
    const char *who = (rule.forbiddenWrite & S_IWGRP) != 0 ? "group or others" : "others";
    return Status::Error(std::string("it is writable by ") + who + " (mode " + ModeText(st.st_mode) + ")");
  }
  return Status::Ok();
}

Status JudgeOpenedFile(int fd, const FileRule &rule, struct stat *st) {
  if (fstat(fd, st) != 0) return Status::Error(ErrnoText("cannot stat it", errno));
  return JudgeFile(*st, rule);
}

Status JudgeLogFile(const struct stat &st) {
  if (S_ISLNK(st.st_mode)) return Status::Error("it is a symbolic link, which is never followed");
  return JudgeFile(st, kLogFileRule);
}

void Writers::Add(gid_t group) {
  if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
}

void Writers::AddUser(uid_t user) {
  if (user == 0 || (user == EffectiveUser() && !ownersCount)) return;
  if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(user);
}

void Writers::AddOwner(uid_t owner) {
  if (ownersCount) AddUser(owner);
}

void Writers::AddGroupClass(int fd, const struct stat &st, const std::string &what) {
  GroupClass group;
  Status read = GroupClassWriters(fd, st, false, what, &group);
  if (!read.ok()) unknown = read.why;
  for (gid_t g : group.groups) Add(g);
  for (uid_t u : group.users) AddUser(u);
}

bool HoldsPermissionBypass() {
  if (EffectiveUser() == 0) return false;
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return true;
  constexpr uint32_t kBypass = uint32_t{1} << CAP_DAC_OVERRIDE | uint32_t{1} << CAP_FOWNER;
  return (data[0].effective & kBypass) != 0;
}

TrustedPath::~TrustedPath() {
  if (dir >= 0) close(dir);
}

TrustedPath::TrustedPath(TrustedPath &&other) noexcept
    : dir(other.dir),
      name(std::move(other.name)),
      where(std::move(other.where)),
      status(std::move(other.status)),
      error(other.error) {
  other.dir = -1;
}

int TrustedPath::Release() {
  int fd = dir;
  dir = -1;
  return fd;
}

TrustedPath OpenTrustedDirectory(const std::string &path, Writers *writers) {
  return Walk(path, End::kDirectory, writers);
}

TrustedFile::~TrustedFile() {
  if (fd >= 0) close(fd);
}

TrustedFile::TrustedFile(TrustedFile &&other) noexcept
    : fd(other.fd), st(other.st), status(std::move(other.status)), error(other.error) {
  other.fd = -1;
}

TrustedFile OpenTrustedFile(const std::string &path, const FileRule &rule) {
  TrustedFile file;
  TrustedPath where = Walk(path, End::kFileName, rule.writers, rule.followLink);
  if (where.dir < 0 && where.error == 0) {
    file.status = std::move(where.status);
    return file;
  }
  if (where.dir >= 0) {
    file.fd = openat(where.dir, where.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    file.error = file.fd < 0 ? errno : 0;
  } else {
    file.error = where.error;
  }
  if (file.fd < 0) {
    const bool link = file.error == ELOOP && where.dir >= 0 && !rule.followLink;
    file.status = Status::Error(link ? "it is a symbolic link" : ErrnoText("cannot open it", file.error));
    return file;
  }
  file.status = JudgeOpenedFile(file.fd, rule, &file.st);
  if (!file.status.ok()) {
    close(file.fd);
    file.fd = -1;
  }
  return file;
}

TrustedPath OpenReachedDirectory(const std::string &path) { return Walk(path, End::kReached, nullptr); }

TrustedPath OpenDirectoryNamedBy(const std::string &path, const Writers &writers) {
  TrustedPath dir = OpenTrustedDirectory(path);
  if (dir.dir < 0) return dir;
  struct stat st;
  if (fstat(dir.dir, &st) != 0) {
    dir.status = Status::Error(ErrnoText("cannot stat directory " + dir.where, errno));
  } else if (Status may = WritersMayWrite(writers, dir.dir, st, dir.where); !may.ok()) {
    dir.status = Status::Error("directory " + dir.where + ": " + may.why);
  }
  if (!dir.status.ok()) close(dir.Release());
  return dir;
}

}  // namespace Quor_R12
