// Defines open and read, which the fortified headers would wrap.
#undef _FORTIFY_SOURCE
#include "bench/call_tap.h"

#include <array>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tap {
namespace {

// The C library's own functions, found once.
template <typename F>
F Next(F *slot, const char *name) {
  // RTLD_NEXT skips this program's own definition and finds the one behind it; a plain call by
  // name would come straight back here. The slot keeps the answer, so the lookup runs once per
  // function.
  if (*slot == nullptr) *slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return *slot;
}

// The slots are constant-initialized to null, so a call made before main, while other objects are
// still being constructed, finds them ready for Next.
struct Real {
  int (*open)(const char *, int, ...) = nullptr;
  int (*openat)(int, const char *, int, ...) = nullptr;
  int (*fstat)(int, struct stat *) = nullptr;
  int (*fstatat)(int, const char *, struct stat *, int) = nullptr;
  int (*stat)(const char *, struct stat *) = nullptr;
  char *(*getcwd)(char *, size_t) = nullptr;
  uid_t (*geteuid)() = nullptr;
  ssize_t (*read)(int, void *, size_t) = nullptr;
  int (*close)(int) = nullptr;
  int (*sigmask)(int, const sigset_t *, sigset_t *) = nullptr;
  int (*poll)(struct pollfd *, nfds_t, int) = nullptr;
  ssize_t (*write)(int, const void *, size_t) = nullptr;
} g_real;

// Null while nothing is recorded. The vector belongs to the caller of Record and must outlive the
// recording.
std::vector<Call> *g_calls = nullptr;
// load_host is single-threaded: plain counters.
std::size_t g_writes = 0, g_first = SIZE_MAX, g_second = SIZE_MAX;
bool g_all = false;
constexpr std::size_t kMostStamped = 1024;
// Indexed in two ways: by write number when g_all is set, otherwise slot 0 holds write g_first and
// slot 1 holds write g_second.
std::array<Clock::time_point, kMostStamped> g_stamps;

void Add(Call call) {
  if (g_calls != nullptr) g_calls->push_back(std::move(call));
}

}  // namespace

void Record(std::vector<Call> *calls) { g_calls = calls; }

// Restarts the numbering but leaves the old stamps in place, so compare Writes() with the expected
// count before relying on a stamp. SIZE_MAX for both numbers turns stamping off in practice.
void Stamp(std::size_t first, std::size_t second, bool all) {
  g_writes = 0;
  g_first = first;
  g_second = second;
  g_all = all;
}

std::size_t Writes() { return g_writes; }

// Reads the slots by the settings of the latest Stamp, so fetch stamps before calling Stamp again.
// After Stamp(5, 9), write 5 comes from slot 0, write 9 from slot 1, and write 7 gives the clock's
// epoch.
Clock::time_point StampOf(std::size_t write) {
  if (g_all) return write < kMostStamped ? g_stamps[write] : Clock::time_point();
  return write == g_first ? g_stamps[0] : write == g_second ? g_stamps[1] : Clock::time_point();
}

}  // namespace tap

using tap::Call;
using tap::g_real;
using tap::Op;

extern "C" {

namespace tap {
namespace {

// Recording, stamping every write, or the first write of all.
__attribute__((noinline, cold)) ssize_t SlowWrite(int fd, const void *data, size_t length) {
  // Stamped before the recording below, so that copying the text falls after the write's start.
  // Writes numbered 1024 and up are counted without a stamp.
  if (g_all && g_writes < kMostStamped) g_stamps[g_writes] = Clock::now();
  if (!g_all && g_writes == g_first) g_stamps[0] = Clock::now();
  if (!g_all && g_writes == g_second) g_stamps[1] = Clock::now();
  ++g_writes;
  if (g_calls != nullptr) {
    Call call;
    call.op = Op::kWrite;
    call.fd = fd;
    // Copies the bytes, since the caller may reuse its buffer before the floor replays them.
    call.text.assign(static_cast<const char *>(data), length);
    Add(std::move(call));
  }
  return Next(&g_real.write, "write")(fd, data, length);
}

// The mode that open and openat take after their flags, where they take one.
mode_t ModeArgument(int flags, va_list args) {
  // O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared: opening a directory
  // with O_DIRECTORY alone must not read a mode that was never passed, which would be undefined.
  bool takesMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takesMode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Records an open or openat that returned `fd`, and returns it.
int Opened(Op op, int dir, const char *path, int flags, int fd) {
  // Recorded after the real call, unlike the others, because the descriptor is only known then. A
  // failed open is kept with -1, and Floor::Run skips it.
  if (g_calls != nullptr) {
    Call call;
    call.op = op;
    call.fd = fd;
    call.dir = dir;
    call.flags = flags;
    call.text = path;
    Add(std::move(call));
  }
  return fd;
}

}  // namespace
}  // namespace tap

// On the timed path only a count and two comparisons, which the call and
// its floor take alike: the stamp first, as the window runs from one
// write's start to another's.
__attribute__((visibility("default"))) ssize_t write(int fd, const void *data, size_t length) {
  // The null test sends the first write through SlowWrite, which fills the slot; from then on the
  // direct call below needs no lookup. Both paths advance g_writes, so the numbering has no gaps.
  if (tap::g_calls != nullptr || tap::g_all || g_real.write == nullptr) return tap::SlowWrite(fd, data, length);
  // The number before the increment: after Stamp(5, 9), the sixth write gets n = 5 and fills slot
  // 0.
  const std::size_t n = tap::g_writes++;
  if (n == tap::g_first) {
    tap::g_stamps[0] = tap::Clock::now();
  } else if (n == tap::g_second) {
    tap::g_stamps[1] = tap::Clock::now();
  }
  return g_real.write(fd, data, length);
}

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = tap::ModeArgument(flags, args);
  va_end(args);
  // The real open runs while the arguments are evaluated, before Opened records it. The mode is
  // passed even when it is 0, as open ignores it unless it creates a file.
  return tap::Opened(Op::kOpen, AT_FDCWD, path, flags, tap::Next(&g_real.open, "open")(path, flags, mode));
}

__attribute__((visibility("default"))) int openat(int dir, const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = tap::ModeArgument(flags, args);
  va_end(args);
  return tap::Opened(Op::kOpenat, dir, path, flags, tap::Next(&g_real.openat, "openat")(dir, path, flags, mode));
}

__attribute__((visibility("default"))) int fstatat(int dir, const char *path, struct stat *st, int flags) noexcept {
  if (tap::g_calls != nullptr) {
    Call call;
    call.op = Op::kFstatat;
    call.dir = dir;
    call.flags = flags;
    call.text = path;
    tap::Add(std::move(call));
  }
  return tap::Next(&g_real.fstatat, "fstatat")(dir, path, st, flags);
}

__attribute__((visibility("default"))) char *getcwd(char *buffer, size_t size) noexcept {
  if (tap::g_calls != nullptr) {
    Call call;
    call.op = Op::kGetcwd;
    // Only the size is kept, not the caller's buffer: the replay fills its own.
    call.count = size;
    tap::Add(std::move(call));
  }
  return tap::Next(&g_real.getcwd, "getcwd")(buffer, size);
}

__attribute__((visibility("default"))) int fstat(int fd, struct stat *st) noexcept {
  if (tap::g_calls != nullptr) {
    Call call;
    call.op = Op::kFstat;
    call.fd = fd;
    tap::Add(std::move(call));
  }
  return tap::Next(&g_real.fstat, "fstat")(fd, st);
}

__attribute__((visibility("default"))) int stat(const char *path, struct stat *st) noexcept {
  if (tap::g_calls != nullptr) {
    Call call;
    call.op = Op::kStat;
    call.text = path;
    tap::Add(std::move(call));
  }
  return tap::Next(&g_real.stat, "stat")(path, st);
}

__attribute__((visibility("default"))) uid_t geteuid() noexcept {
  if (tap::g_calls != nullptr) {
    Call call;
    call.op = Op::kGeteuid;
    tap::Add(std::move(call));
  }
  return tap::Next(&g_real.geteuid, "geteuid")();
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *data, size_t count) {
  if (tap::g_calls != nullptr) {
    Call call;
    call.op = Op::kRead;
    call.fd = fd;
    // The count asked for, not the bytes returned, since the record is made before the read.
    call.count = count;
    tap::Add(std::move(call));
  }
  return tap::Next(&g_real.read, "read")(fd, data, count);
}

__attribute__((visibility("default"))) int close(int fd) {
  if (tap::g_calls != nullptr) {
    Call call;
    call.op = Op::kClose;
    call.fd = fd;
    tap::Add(std::move(call));
  }
  return tap::Next(&g_real.close, "close")(fd);
}

__attribute__((visibility("default"))) int pthread_sigmask(int how, const sigset_t *set, sigset_t *old) noexcept {
  if (tap::g_calls != nullptr) {
    Call call;
    call.op = Op::kSigmask;
    call.flags = how;
    // Copied by value, as the caller's set may be gone by the time of the replay.
    if (set != nullptr) call.set = *set;
    call.old = old != nullptr;
    tap::Add(std::move(call));
  }
  return tap::Next(&g_real.sigmask, "pthread_sigmask")(how, set, old);
}

// The library polls one descriptor at a time (its standard output, while
// the card does not decode). glibc declares poll's array write-only; its
// descriptor and events are read all the same.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((visibility("default"))) int poll(struct pollfd *fds, nfds_t count, int timeout) {
  // The count test also keeps fds[0] from being read for an empty array. Polls of several
  // descriptors pass through unrecorded.
  if (tap::g_calls != nullptr && count == 1) {
    Call call;
    call.op = Op::kPoll;
    call.fd = fds[0].fd;
    call.flags = fds[0].events;
    // A timeout of -1, which waits without limit, becomes SIZE_MAX here, and the floor's cast back
    // to int gives -1 again.
    call.count = static_cast<std::size_t>(timeout);
    tap::Add(std::move(call));
  }
  return tap::Next(&g_real.poll, "poll")(fds, count, timeout);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // extern "C"
