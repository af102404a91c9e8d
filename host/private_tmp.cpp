/*
 * Gives the process its own mount namespace with an empty tmpfs over /tmp. EnterPrivateTmp first
 * works out which kept directories lie below /tmp, then leaves the shared namespace, opens the old
 * /tmp and covers it. BindBack uses that descriptor to bring the kept directories back, and
 * MachinePath builds names that go through it. The old /tmp must be opened before the mount, since
 * its name leads to the tmpfs afterwards.
 */
#include "host/private_tmp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

bool WriteFile(const char *path, const std::string &text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Without root, a user namespace maps our own ids to root inside it.
bool EnterUserNamespace(std::string *why) {
  // Read before unshare: in the new namespace the ids show as unmapped until the maps are written.
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    *why = std::string("cannot create a mount namespace: ") + std::strerror(errno);
    return false;
  }
  // Without privilege the kernel accepts a gid_map only after setgroups has been denied, so this
  // write comes first.
  if (!WriteFile("/proc/self/setgroups", "deny") ||
      !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    *why = "cannot map ids in the new user namespace";
    return false;
  }
  return true;
}

// The directories below /tmp that `keep` needs, outermost only, relative
// to /tmp. A file keeps its directory.
bool KeptBelowTmp(const std::vector<std::string> &keep, std::vector<std::string> *below,
                  std::string *why) {
  std::vector<std::string> dirs;
  for (const std::string &path : keep) {
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) continue;  // nothing there to keep
    std::string dir = real;
    std::free(real);
    struct stat st;
    // A file directly in /tmp therefore becomes "/tmp" itself and is refused below.
    if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) dir = dir.substr(0, dir.rfind('/'));
    if (dir == "/tmp") {
      *why = "cannot keep " + path + " visible: it is /tmp itself";
      return false;
    }
    // Drops "/tmp/" and adds a slash, so that the prefix test below cannot take "ab/" for a part
    // of "a/".
    if (dir.rfind("/tmp/", 0) == 0) dirs.push_back(dir.substr(5) + "/");
  }
  std::sort(dirs.begin(), dirs.end());
  for (const std::string &dir : dirs) {
    // Sorting puts a directory ahead of those inside it: "a/", "a/b/", "ab/" leaves "a/" and
    // "ab/".
    if (below->empty() || dir.rfind(below->back(), 0) != 0) below->push_back(dir);
  }
  for (std::string &dir : *below) dir.pop_back();
  return true;
}

// Binds each of `below` (relative to /tmp) from the machine's /tmp, open as
// `oldTmp`, to the same name in the private one.
bool BindBack(int oldTmp, const std::vector<std::string> &below, std::string *why) {
  for (const std::string &dir : below) {
    std::string target = "/tmp";
    // Makes the mount point level by level: "a/b" gives /tmp/a, then /tmp/a/b.
    for (std::size_t at = 0; at != std::string::npos;) {
      std::size_t slash = dir.find('/', at);
      target += "/" + dir.substr(at, slash == std::string::npos ? slash : slash - at);
      mkdir(target.c_str(), 0755);
      at = slash == std::string::npos ? slash : slash + 1;
    }
    std::string source = MachinePath("/tmp/" + dir, oldTmp);
    if (mount(source.c_str(), target.c_str(), "none", MS_BIND | MS_REC, nullptr) != 0) {
      *why = "cannot keep " + target + " visible: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string MachinePath(const std::string &path, int machineTmp) {
  if (path.rfind("/tmp/", 0) != 0) return path;
  // With descriptor 5, "/tmp/x" becomes "/proc/self/fd/5/x".
  return "/proc/self/fd/" + std::to_string(machineTmp) + path.substr(4);
}

bool EnterPrivateTmp(std::string *why, const std::vector<std::string> &keep, int *machineTmp) {
  std::vector<std::string> below;
  if (!KeptBelowTmp(keep, &below, why)) return false;
  // The plain unshare works for root; the user namespace is tried only when it fails.
  if (unshare(CLONE_NEWNS) != 0 && !EnterUserNamespace(why)) return false;
  // Without this, the tmpfs could spread through shared mounts to the machine's own /tmp.
  if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("cannot make mounts private: ") + std::strerror(errno);
    return false;
  }
  // The machine's /tmp stays reachable through this descriptor only.
  bool needOldTmp = !below.empty() || machineTmp != nullptr;
  int oldTmp = needOldTmp ? open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  if (needOldTmp && oldTmp < 0) {
    *why = std::string("cannot open /tmp: ") + std::strerror(errno);
    return false;
  }
  if (mount("dce-key-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") != 0) {
    *why = std::string("cannot mount a tmpfs on /tmp: ") + std::strerror(errno);
    if (oldTmp >= 0) close(oldTmp);
    return false;
  }
  // With nothing to keep, this succeeds without using oldTmp, which may then be -1.
  bool kept = BindBack(oldTmp, below, why);
  if (kept && machineTmp != nullptr) {
    *machineTmp = oldTmp;
  } else if (oldTmp >= 0) {
    // The caller gets the descriptor only on success; otherwise it is closed here.
    close(oldTmp);
  }
  return kept;
}

}  // namespace host
