// This file defines read(2) itself, in front of the C library's, so that a
// test acts inside the library's own read. glibc's fortified inline read
// would be a second definition of it (clang refuses that), so this file is
// built without _FORTIFY_SOURCE.
#undef _FORTIFY_SOURCE
#include "tests/e2e/read_fault.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One file, told by its device and inode; armed while the inode is not 0.
struct WatchedFile {
  std::atomic<ino_t> inode{0};
  std::atomic<dev_t> device{0};

  void Arm(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    device.store(st.st_dev);
    inode.store(st.st_ino);
  }
  bool Is(int fd) const {
    struct stat st;
    return inode.load() != 0 && fstat(fd, &st) == 0 && st.st_ino == inode.load() && st.st_dev == device.load();
  }
};

WatchedFile g_failing;
std::atomic<std::size_t> g_offset{0};
WatchedFile g_hooked;
std::function<void()> g_action;                           // set before g_hooked is armed
std::string g_renamedIn;                                  // set before g_renameArmed
std::function<void(const std::string &)> g_renameAction;  // likewise
std::atomic<bool> g_renameArmed{false};

}  // namespace

namespace e2e {

void FailReadsOf(const std::string &path, std::size_t offset) {
  g_offset.store(offset);
  g_failing.Arm(path);
}

void BeforeFirstReadOf(const std::string &path, std::function<void()> action) {
  g_action = std::move(action);
  g_hooked.Arm(path);
}

void BeforeFirstRenameIn(const std::string &dir, std::function<void(const std::string &)> action) {
  g_renamedIn = dir + "/";
  g_renameAction = std::move(action);
  g_renameArmed.store(true);
}

}  // namespace e2e

// Exported from the test binary, so it stands in front of the C library's
// for the dlopen'ed libdce_key too.
extern "C" ssize_t read(int fd, void *buffer, size_t count) {
  using ReadFunction = ssize_t (*)(int, void *, size_t);
  static std::atomic<ReadFunction> real{nullptr};
  ReadFunction next = real.load();
  if (next == nullptr) {
    next = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    real.store(next);
  }
  // Disarmed first, so that the action may read files itself.
  if (g_hooked.Is(fd) && g_hooked.inode.exchange(0) != 0) g_action();
  if (g_failing.Is(fd)) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    std::size_t failAt = g_offset.load();
    if (at >= 0 && static_cast<std::size_t>(at) >= failAt) {
      errno = EIO;
      return -1;
    }
    if (at >= 0 && count > failAt - static_cast<std::size_t>(at)) count = failAt - static_cast<std::size_t>(at);
  }
  return next(fd, buffer, count);
}

extern "C" int renameat2(int oldDir, const char *oldName, int newDir, const char *newName, unsigned flags) noexcept {
  using RenameFunction = int (*)(int, const char *, int, const char *, unsigned);
  static std::atomic<RenameFunction> real{nullptr};
  RenameFunction next = real.load();
  if (next == nullptr) {
    next = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "renameat2"));
    real.store(next);
  }
  if (oldDir == AT_FDCWD && g_renameArmed.load() && std::string(oldName).rfind(g_renamedIn, 0) == 0 &&
      g_renameArmed.exchange(false)) {
    g_renameAction(oldName);
  }
  return next(oldDir, oldName, newDir, newName, flags);
}
