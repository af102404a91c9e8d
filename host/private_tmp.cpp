#include "host/private_tmp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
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
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    *why = std::string("cannot create a mount namespace: ") + std::strerror(errno);
    return false;
  }
  if (!WriteFile("/proc/self/setgroups", "deny") ||
      !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    *why = "cannot map ids in the new user namespace";
    return false;
  }
  return true;
}

}  // namespace

bool EnterPrivateTmp(std::string *why) {
  if (unshare(CLONE_NEWNS) != 0 && !EnterUserNamespace(why)) return false;
  if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("cannot make mounts private: ") + std::strerror(errno);
    return false;
  }
  if (mount("dce-key-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") != 0) {
    *why = std::string("cannot mount a tmpfs on /tmp: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace host
