#include "tests/e2e/read_fault.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<ino_t> g_inode{0};  // armed while not 0
std::atomic<dev_t> g_device{0};
std::atomic<std::size_t> g_offset{0};

}  // namespace

namespace e2e {

void FailReadsOf(const std::string &path, std::size_t offset) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  g_offset.store(offset);
  g_device.store(st.st_dev);
  g_inode.store(st.st_ino);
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
  struct stat st;
  if (g_inode.load() != 0 && fstat(fd, &st) == 0 && st.st_ino == g_inode.load() && st.st_dev == g_device.load()) {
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
