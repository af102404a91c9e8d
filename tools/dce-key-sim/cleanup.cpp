#include "tools/dce-key-sim/cleanup.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host {

namespace {

const char *volatile g_temporary = nullptr;
volatile pid_t g_child = 0;
const char *volatile g_scratch = nullptr;

// One entry of getdents64.
struct DirEntry {
  ino64_t inode;
  off64_t next;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Empties and removes directory `name` in `parent`, with system calls only
// (no allocation), a few levels deep at most.
void RemoveAt(int parent, const char *name, int depth) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[4096];
    // A second pass finds what the first may have skipped while entries
    // went away under it.
    for (int pass = 0; pass < 2; ++pass) {
      lseek(fd, 0, SEEK_SET);
      for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < n;) {
          auto *entry = reinterpret_cast<DirEntry *>(buffer + at);
          at += entry->length;
          if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
          if (unlinkat(fd, entry->name, 0) != 0 && errno == EISDIR && depth < 4) RemoveAt(fd, entry->name, depth + 1);
        }
      }
    }
    close(fd);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

extern "C" void CleanUpAndEnd(int signal) {
  int saved = errno;
  if (g_temporary != nullptr) unlink(g_temporary);
  if (g_child > 0) {
    kill(g_child, SIGKILL);
    waitpid(g_child, nullptr, 0);
  }
  if (g_scratch != nullptr && g_scratch[0] != '\0') RemoveTree(g_scratch);
  errno = saved;
  std::raise(signal);  // delivered once this returns, with the default action
}

}  // namespace

void CleanUpOnSignals() {
  struct sigaction action = {};
  action.sa_handler = CleanUpAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

void RegisterTemporaryFile(const char *path) { g_temporary = path; }

void RegisterCall(pid_t child, const char *scratch) {
  g_scratch = scratch;
  g_child = child;
}

void RemoveTree(const char *path) { RemoveAt(AT_FDCWD, path, 0); }

}  // namespace host
