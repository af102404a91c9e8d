#include "sandbox/private_tmp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "public/file/file.h"

namespace sandbox {

using Quor_R12::ErrnoText;
using Quor_R12::Status;

namespace {

// Without root, a user namespace maps our own ids to root inside it.
Status EnterUserNamespace() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return Status::Error(ErrnoText("cannot create a mount namespace", errno));
  // A process that may not be dumped (the tool, whose memory may hold
  // keys) has its /proc/self files owned by root, so it could not write its
  // own id maps: it is dumpable for the maps only, before it holds anything
  // of the namespace, and no longer right after.
  int dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  if (dumpable == 0) prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  using Quor_R12::WriteExistingFile;
  bool mapped = WriteExistingFile("/proc/self/setgroups", "deny").ok() &&
                WriteExistingFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1").ok() &&
                WriteExistingFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1").ok();
  if (dumpable == 0) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return mapped ? Status::Ok() : Status::Error("cannot map ids in the new user namespace");
}

// The directories below /tmp that `keep` needs, outermost only, relative
// to /tmp. A file keeps its directory.
Status KeptBelowTmp(const std::vector<std::string> &keep, std::vector<std::string> *below) {
  std::vector<std::string> dirs;
  for (const std::string &path : keep) {
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) continue;  // nothing there to keep
    std::string dir = real;
    std::free(real);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) dir = Quor_R12::DirectoryOf(dir);
    if (dir == "/tmp") return Status::Error("cannot keep " + path + " visible: it is /tmp itself");
    if (dir.rfind("/tmp/", 0) == 0) dirs.push_back(dir.substr(5) + "/");
  }
  std::sort(dirs.begin(), dirs.end());
  for (const std::string &dir : dirs) {
    if (below->empty() || dir.rfind(below->back(), 0) != 0) below->push_back(dir);
  }
  for (std::string &dir : *below) dir.pop_back();
  return Status::Ok();
}

// Binds each of `below` (relative to /tmp) from the machine's /tmp, open as
// `oldTmp`, to the same name in the private one.
Status BindBack(int oldTmp, const std::vector<std::string> &below) {
  for (const std::string &dir : below) {
    std::string target = "/tmp";
    for (std::size_t at = 0; at != std::string::npos;) {
      std::size_t slash = dir.find('/', at);
      target += "/" + dir.substr(at, slash == std::string::npos ? slash : slash - at);
      mkdir(target.c_str(), 0755);
      at = slash == std::string::npos ? slash : slash + 1;
    }
    std::string source = "/proc/self/fd/" + std::to_string(oldTmp) + "/" + dir;
    if (mount(source.c_str(), target.c_str(), "none", MS_BIND | MS_REC, nullptr) != 0) {
      return Status::Error(ErrnoText("cannot keep " + target + " visible", errno));
    }
  }
  return Status::Ok();
}

}  // namespace

Status EnterPrivateTmp(const std::vector<std::string> &keep) {
  std::vector<std::string> below;
  Status status = KeptBelowTmp(keep, &below);
  if (!status.ok()) return status;
  if (unshare(CLONE_NEWNS) != 0 && !(status = EnterUserNamespace()).ok()) return status;
  if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
    // EINVAL: the process's root is no mount point, as in a chroot.
    return Status::Error(errno == EINVAL ? std::string("/ is not a mount point: a chroot?")
                                         : ErrnoText("cannot make mounts private", errno));
  }
  // The machine's /tmp stays reachable through this descriptor only, to
  // bind back what `keep` needs.
  int oldTmp = below.empty() ? -1 : open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!below.empty() && oldTmp < 0) return Status::Error(ErrnoText("cannot open /tmp", errno));
  if (mount("dce-key-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") != 0) {
    status = Status::Error(ErrnoText("cannot mount a tmpfs on /tmp", errno));
  } else {
    status = BindBack(oldTmp, below);
  }
  if (oldTmp >= 0) close(oldTmp);
  return status;
}

}  // namespace sandbox
