// A host for the benchmarks: it loads the built libdce_key.so.1 with dlopen
// and calls dce_key_init on the simulated card, as the end-to-end tests do,
// in a private /tmp, with config.ini and the key file prepared in its
// working directory and /tmp. It times the calls from outside the library,
// from its own system-call path (bench/call_tap.h).
//
//   load_host times N MASK   N repetitions, each one call and its floor, in
//                            an order that alternates. Writes to descriptor
//                            3 "lines <in window> <in call> <system calls>",
//                            then per repetition, in ns,
//                            "window <window> <its floor> <call> <its floor>"
//                            ("call <call> <its floor>" when the call writes
//                            no lines to time its window by)
//   load_host stalled N CPU  N repetitions, each one call with standard
//                            output on a pipe whose reader (on CPU) stalls
//                            from the window's start until the decode
//                            switch, and one on /dev/null (its descriptor 1),
//                            in an order that alternates: "lines ..." as
//                            above, then "window <stalled window> <the
//                            /dev/null window> <call> <the /dev/null call>"
//   load_host first          one call in this fresh process, then warm
//                            ones: "<window> <call> <warm window> <warm call>"
//   load_host configs N SIZE...  N repetitions of a warm call with a
//                            config.ini of each SIZE in bytes (0: the
//                            sample as it is), each in a directory of its
//                            own: per repetition "configs" and, by size,
//                            "<call ns> <page faults>"
//   load_host calls N        N untimed calls, the last between two marker
//   load_host floor N        writes to descriptor -1 (for strace); or one
//                            recorded call and N replays of its floor
//
// The floor of a call replays the system calls the call made, in its order
// and with its arguments (its lines' writes to standard output, those to
// the log file to a file of the floor's), with nothing else between them
// but the mutex the logger holds around a line's two writes.
//
// The window runs from the start of the first write(2) of the line the
// library writes right after its 900=0 store to the start of the first
// write(2) of the one after its 900=1 store (to standard output, or to the
// log file where standard output holds them back): both lie one line's work
// after their store, so the difference is the stores' distance. The floor's
// window is timed the same way between the same writes of its replay.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <exanic/util.h>

#include "bench/call_tap.h"
#include "card_sim/sim_card.h"
#include "public/file/file.h"
#include "public/log/line/log_line.h"
#include "sandbox/demo.h"
#include "sandbox/private_tmp.h"
#include "src/contract/key_file.h"
#include "src/readers/log_line_parse.h"

using dce_key::contract::CurrentKeyFilePath;

namespace {

using Clock = std::chrono::steady_clock;
using tap::Op;
constexpr int kFigures = 3;  // the descriptor the figures go to

long long Ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

using Init = int (*)(exanic_t *);

Quor_R12::Status Prepare(int mask) {
  using Quor_R12::Status;
  std::string config;
  if (!Quor_R12::ReadWholeFile(DCE_KEY_SAMPLE_CONFIG, &config).ok())
    return Status::Error("cannot read " DCE_KEY_SAMPLE_CONFIG);
  unlink("config.ini");
  if (!Quor_R12::WriteNewFile("config.ini", config + "log_level = " + std::to_string(mask) + "\n", 0644).ok() ||
      !Quor_R12::WriteNewFile(CurrentKeyFilePath(), sandbox::SampleKeyFile(), 0600).ok()) {
    return Status::Error("cannot write config.ini or the key file");
  }
  return Status::Ok();
}

void Truncate(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) std::perror("ftruncate");
}

std::string ConfigDirectory(std::size_t size) { return "config-" + std::to_string(size); }

// Writes the config.ini of the working directory, padded with comment lines
// to each size, into a directory of its own.
Quor_R12::Status PrepareConfigSizes(const std::vector<std::size_t> &sizes) {
  std::string sample;
  if (!Quor_R12::ReadWholeFile("config.ini", &sample).ok()) return Quor_R12::Status::Error("cannot read config.ini");
  for (std::size_t size : sizes) {
    std::string text = sample;
    const std::string comment = "# padding, a line that no setting reads" + std::string(24, '.') + "\n";
    while (text.size() + comment.size() <= size) text += comment;
    if (text.size() < size) text += std::string(size - text.size() - 1, '#') + "\n";
    const std::string dir = ConfigDirectory(size);
    mkdir(dir.c_str(), 0755);
    unlink((dir + "/config.ini").c_str());
    Quor_R12::Status written = Quor_R12::WriteNewFile(dir + "/config.ini", text, 0644);
    if (!written.ok()) return written;
  }
  return Quor_R12::Status::Ok();
}

long PageFaults() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// The library's log files in the working directory.
void TruncateLogFiles() {
  for (const std::string &name : Quor_R12::LogFilesIn(".")) {
    if (truncate(name.c_str(), 0) != 0) std::perror(name.c_str());
  }
}

// One call's system calls, recorded, and where its window lies among its
// writes.
struct CallRecord {
  std::vector<tap::Call> calls;
  std::size_t lines = 0, windowLines = 0;
  std::size_t writes = 0, windowFirst = SIZE_MAX, windowEnd = SIZE_MAX;  // by write number
  bool HasWindow() const { return windowFirst < windowEnd && windowEnd != SIZE_MAX; }
};

CallRecord Record(Init init, exanic_t *card) {
  CallRecord call;
  tap::Record(&call.calls);
  init(card);
  tap::Record(nullptr);
  // The first write of each of the two lines: to standard output, or to
  // the log file where standard output was held. Lines count by the log
  // file's writes, one each.
  for (const tap::Call &c : call.calls) {
    if (c.op != Op::kWrite) continue;
    if (call.windowFirst == SIZE_MAX && c.text.find("set_fpga_reg addr: 900, val: 0\33") != std::string::npos) {
      call.windowFirst = call.writes;
      call.windowLines = call.lines;
    }
    if (call.windowEnd == SIZE_MAX && c.text.find("set_fpga_reg addr: 900, val: 1\33") != std::string::npos) {
      call.windowEnd = call.writes;
      call.windowLines = call.lines - call.windowLines;
    }
    if (c.fd != STDOUT_FILENO) ++call.lines;
    ++call.writes;
  }
  return call;
}

// The floor: the recorded system calls made again.
class Floor {
 public:
  explicit Floor(const CallRecord &call) : m_call(call) {
    m_logFd = open("floor.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::vector<bool> opened(kDescriptors);
    for (int fd = 0; fd < kDescriptors; ++fd) m_fds[fd] = fd;
    for (const tap::Call &c : call.calls) {
      if (c.fd < 0 || c.fd >= kDescriptors) continue;
      if (c.op == Op::kOpen || c.op == Op::kOpenat) opened[static_cast<std::size_t>(c.fd)] = true;
      // The library's log file, open since its first line.
      if (c.op == Op::kWrite && c.fd != STDOUT_FILENO && !opened[static_cast<std::size_t>(c.fd)]) m_fds[c.fd] = m_logFd;
    }
  }
  ~Floor() { close(m_logFd); }
  void Reset() const {
    if (ftruncate(m_logFd, 0) != 0) std::perror("floor.log");
  }
  bool Fits() const {
    for (const tap::Call &c : m_call.calls) {
      if (c.fd >= kDescriptors || c.dir >= kDescriptors) return false;
    }
    return true;
  }
  void Run() {
    struct stat st;
    sigset_t old;
    bool locked = false;
    for (const tap::Call &c : m_call.calls) {
      switch (c.op) {
        case Op::kOpen:
          if (c.fd >= 0) m_fds[c.fd] = open(c.text.c_str(), c.flags, 0);
          break;
        case Op::kOpenat:
          if (c.fd >= 0) m_fds[c.fd] = openat(Fd(c.dir), c.text.c_str(), c.flags, 0);
          break;
        case Op::kFstat: fstat(Fd(c.fd), &st); break;
        case Op::kFstatat: fstatat(Fd(c.dir), c.text.c_str(), &st, c.flags); break;
        case Op::kGetcwd:
          if (getcwd(m_buffer, std::min(c.count, sizeof m_buffer)) == nullptr) std::perror("floor: getcwd");
          break;
        case Op::kStat: stat(c.text.c_str(), &st); break;
        case Op::kGeteuid: geteuid(); break;
        case Op::kRead:
          if (read(Fd(c.fd), m_buffer, std::min(c.count, sizeof m_buffer)) < 0) std::perror("floor: read");
          break;
        case Op::kClose: close(Fd(c.fd)); break;
        case Op::kSigmask: pthread_sigmask(c.flags, &c.set, c.old ? &old : nullptr); break;
        case Op::kPoll: {
          pollfd one = {Fd(c.fd), static_cast<short>(c.flags), 0};
          poll(&one, 1, static_cast<int>(c.count));
          break;
        }
        case Op::kWrite:
          // A line's two writes under the logger's one mutex.
          if (c.fd == STDOUT_FILENO && !locked) {
            m_mutex.lock();
            locked = true;
          }
          if (write(Fd(c.fd), c.text.data(), c.text.size()) < 0) std::perror("floor: write");
          if (c.fd != STDOUT_FILENO && locked) {
            m_mutex.unlock();
            locked = false;
          }
          break;
      }
    }
    if (locked) m_mutex.unlock();
  }

 private:
  static constexpr int kDescriptors = 256;
  int Fd(int fd) const { return fd >= 0 && fd < kDescriptors ? m_fds[fd] : fd; }

  const CallRecord &m_call;
  int m_logFd;
  int m_fds[kDescriptors];
  char m_buffer[1 << 16];
  // On a cache line of its own: shared with another hot object, it would
  // slow the floor in some processes and not in others.
  alignas(64) std::mutex m_mutex;
  [[maybe_unused]] char m_pad[64 - sizeof(std::mutex)];
};

// The window of what ran since tap::Stamp.
long long WindowNs(const CallRecord &call) { return Ns(tap::StampOf(call.windowEnd) - tap::StampOf(call.windowFirst)); }

// A call whose standard output took each line as it came: where a pipe's
// reader falls behind until the pipe is full, the library holds the lines
// of its window back, and the call's writes are others.
bool TookEachLine(const CallRecord &call) {
  std::size_t stdoutWrites = 0;
  for (const tap::Call &c : call.calls) stdoutWrites += c.op == Op::kWrite && c.fd == STDOUT_FILENO;
  return stdoutWrites == call.lines;
}

// The repetitions not timed, since their writes were not the recorded
// call's (see TookEachLine), once they are over.
void ReportSkipped(int skipped) {
  if (skipped > 0) dprintf(kFigures, "skipped %d\n", skipped);
}

int Times(Init init, exanic_t *card, int repetitions) {
  init(card);  // warm-up
  CallRecord call = Record(init, card);
  for (int tries = 1; !TookEachLine(call) && tries < 100; ++tries) call = Record(init, card);
  Floor floor(call);
  if (!floor.Fits()) {
    std::fprintf(stderr, "load_host: a descriptor too high for the floor's table\n");
    return 1;
  }
  floor.Run();  // warm-up
  dprintf(kFigures, "lines %zu %zu %zu\n", call.windowLines, call.lines, call.calls.size());
  int skipped = 0;
  for (int r = 0; r < repetitions; ++r) {
    Truncate(STDOUT_FILENO);
    TruncateLogFiles();
    floor.Reset();
    long long callNs = 0, floorNs = 0, windowNs = 0, windowFloorNs = 0;
    bool same = true;
    for (int turn = 0; turn < 2; ++turn) {
      tap::Stamp(call.windowFirst, call.windowEnd);
      Clock::time_point start = Clock::now();
      if ((turn == 0) == (r % 2 == 0)) {
        init(card);
        callNs = Ns(Clock::now() - start);
        windowNs = WindowNs(call);
      } else {
        floor.Run();
        floorNs = Ns(Clock::now() - start);
        windowFloorNs = WindowNs(call);
      }
      same = same && tap::Writes() == call.writes;
    }
    if (!same) {
      ++skipped;
    } else if (call.HasWindow()) {
      dprintf(kFigures, "window %lld %lld %lld %lld\n", windowNs, windowFloorNs, callNs, floorNs);
    } else {
      dprintf(kFigures, "call %lld %lld\n", callNs, floorNs);
    }
  }
  ReportSkipped(skipped);
  return 0;
}

// A pipe for standard output whose reader, a process of its own, reads as
// a log shipper does, but stops once the window of a call asked for opens,
// with the pipe full from then on (filled through an open file description
// of the host's own, so the library's stays blocking), and reads again once
// the decode switch is stored.
class StalledReader {
 public:
  StalledReader(exanic_t *card, int cpu) {
    // Taken before the hook is set: it runs inside this call too.
    m_window = exanic_get_devkit_registers(card);
    void *shared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int ends[2];
    if (m_window == nullptr || shared == MAP_FAILED || pipe2(ends, O_CLOEXEC) != 0) return;
    m_shared = new (shared) Shared;
    m_reader = fork();
    if (m_reader == 0) {
      close(ends[1]);
      Read(ends[0], cpu);
    }
    close(ends[0]);
    m_fd = ends[1];
    m_filler = open(("/proc/self/fd/" + std::to_string(m_fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    g_reader = this;
    sim_card::SetWindowHook(Hook);
  }
  ~StalledReader() {
    sim_card::SetWindowHook(nullptr);
    if (m_filler >= 0) close(m_filler);
    if (m_fd >= 0) close(m_fd);
    if (m_reader > 0) waitpid(m_reader, nullptr, 0);
  }
  bool Ok() const { return m_reader > 0 && m_filler >= 0; }
  int Descriptor() const { return m_fd; }
  void StallNextCall() { m_stallNext = true; }

 private:
  struct Shared {
    std::atomic<bool> stall{false}, stalled{false};
  };
  // A value no load writes to the sequence register, which the control
  // reset clears: the reader waits for that, and then the decode switch.
  static constexpr uint32_t kMark = 0xFFFFFFFFu;

  bool Switched() const { return m_window[910] == 0 && m_window[900] == 1; }

  [[noreturn]] void Read(int readEnd, int cpu) {
    if (cpu >= 0) {
      cpu_set_t cpus;
      CPU_ZERO(&cpus);
      CPU_SET(cpu, &cpus);
      sched_setaffinity(0, sizeof cpus, &cpus);
    }
    static char sink[1 << 16];
    while (syscall(SYS_read, readEnd, sink, sizeof sink) > 0) {
      if (!m_shared->stall) continue;
      m_shared->stalled = true;
      auto limit = Clock::now() + std::chrono::seconds(2);
      while (!Switched() && Clock::now() < limit) usleep(20);
      m_shared->stall = false;
      m_shared->stalled = false;
    }
    _exit(0);
  }

  // In the library's call, before its first register write. Its writes
  // bypass load_host's own write(2), which counts and records the call's.
  static void Hook() {
    StalledReader *r = g_reader;
    if (r == nullptr || !r->m_stallNext) return;
    r->m_stallNext = false;
    r->m_window[910] = kMark;
    r->m_shared->stall = true;
    static const char kFill[4096] = {};
    for (;;) {
      long n = syscall(SYS_write, r->m_filler, kFill, sizeof kFill);
      if (n < 0 && errno == EAGAIN && r->m_shared->stalled) break;
      if (n < 0 && errno != EAGAIN) break;
      if (n < 0) sched_yield();
    }
  }

  static inline StalledReader *g_reader = nullptr;
  volatile uint32_t *m_window = nullptr;
  Shared *m_shared = nullptr;
  pid_t m_reader = -1;
  int m_fd = -1, m_filler = -1;
  bool m_stallNext = false;
};

int Stalled(Init init, exanic_t *card, int repetitions, int cpu) {
  StalledReader reader(card, cpu);
  const int devNull = dup(STDOUT_FILENO);
  if (!reader.Ok() || devNull < 0) {
    std::fprintf(stderr, "load_host: no stalled reader\n");
    return 1;
  }
  auto onDevNull = [&] { dup2(devNull, STDOUT_FILENO); };
  auto onStalled = [&] {
    dup2(reader.Descriptor(), STDOUT_FILENO);
    reader.StallNextCall();
  };
  onDevNull();
  init(card);  // warm-up
  onStalled();
  init(card);
  onDevNull();
  const CallRecord plain = Record(init, card);
  onStalled();
  const CallRecord stalled = Record(init, card);
  if (!plain.HasWindow() || !stalled.HasWindow()) {
    std::fprintf(stderr, "load_host: a call without its window\n");
    return 1;
  }
  dprintf(kFigures, "lines %zu %zu %zu\n", stalled.windowLines, stalled.lines, stalled.calls.size());
  int skipped = 0;
  for (int r = 0; r < repetitions; ++r) {
    TruncateLogFiles();
    long long ns[2][2] = {};  // [stalled?][window, call]
    bool same = true;
    for (int turn = 0; turn < 2; ++turn) {
      bool stall = (turn == 0) == (r % 2 == 0);
      const CallRecord &call = stall ? stalled : plain;
      stall ? onStalled() : onDevNull();
      tap::Stamp(call.windowFirst, call.windowEnd);
      Clock::time_point start = Clock::now();
      init(card);
      ns[stall][1] = Ns(Clock::now() - start);
      ns[stall][0] = WindowNs(call);
      same = same && tap::Writes() == call.writes;
    }
    if (same) {
      dprintf(kFigures, "window %lld %lld %lld %lld\n", ns[1][0], ns[0][0], ns[1][1], ns[0][1]);
    } else {
      ++skipped;
    }
  }
  onDevNull();
  ReportSkipped(skipped);
  return 0;
}

// A call with every write stamped (there is no recorded call yet to say
// which two), so the window carries a clock read per write, about 2% of it:
// its stamps and its time.
struct StampedCall {
  std::vector<Clock::time_point> stamps;
  long long ns = 0;
};

StampedCall Stamped(Init init, exanic_t *card) {
  StampedCall call;
  tap::Stamp(0, 0, true);
  Clock::time_point start = Clock::now();
  init(card);
  call.ns = Ns(Clock::now() - start);
  for (std::size_t i = 0; i < tap::Writes(); ++i) call.stamps.push_back(tap::StampOf(i));
  tap::Stamp(SIZE_MAX, SIZE_MAX);
  return call;
}

// The first call, and a warm one stamped alike, in this one process.
int First(Init init, exanic_t *card) {
  const StampedCall first = Stamped(init, card);
  const CallRecord call = Record(init, card);  // the same writes, as the second call makes them
  if (call.writes != first.stamps.size() || !call.HasWindow()) {
    std::fprintf(stderr, "load_host: the first call's writes do not match the second's\n");
    return 1;
  }
  for (int i = 0; i < 10; ++i) init(card);
  const StampedCall warm = Stamped(init, card);
  if (warm.stamps.size() != first.stamps.size()) {
    std::fprintf(stderr, "load_host: a warm call's writes do not match the first's\n");
    return 1;
  }
  auto window = [&call](const StampedCall &c) { return Ns(c.stamps[call.windowEnd] - c.stamps[call.windowFirst]); };
  dprintf(kFigures, "%lld %lld %lld %lld\n", window(first), first.ns, window(warm), warm.ns);
  return 0;
}

// Warm calls with a config.ini of each size, in an order rotated from one
// repetition to the next. Each size's block begins with an untimed call, so
// the timed one finds the library as a host's next call with that file does.
int Configs(Init init, exanic_t *card, int repetitions, const std::vector<std::size_t> &sizes) {
  Quor_R12::Status ready = PrepareConfigSizes(sizes);
  if (!ready.ok()) {
    std::fprintf(stderr, "load_host: %s\n", ready.why.c_str());
    return 1;
  }
  for (int r = 0; r < repetitions; ++r) {
    std::vector<long long> ns(sizes.size());
    std::vector<long> faults(sizes.size());
    for (std::size_t turn = 0; turn < sizes.size(); ++turn) {
      std::size_t i = (turn + static_cast<std::size_t>(r)) % sizes.size();
      if (chdir(ConfigDirectory(sizes[i]).c_str()) != 0) return 1;
      init(card);
      long before = PageFaults();
      Clock::time_point start = Clock::now();
      init(card);
      ns[i] = Ns(Clock::now() - start);
      faults[i] = PageFaults() - before;
      if (chdir("..") != 0) return 1;
    }
    Truncate(STDOUT_FILENO);
    TruncateLogFiles();
    dprintf(kFigures, "configs");
    for (std::size_t i = 0; i < sizes.size(); ++i) dprintf(kFigures, " %lld %ld", ns[i], faults[i]);
    dprintf(kFigures, "\n");
  }
  return 0;
}

void Marker(const char *text) {
  if (write(-1, text, std::strlen(text)) != -1) std::abort();
}

int Calls(Init init, exanic_t *card, int count) {
  for (int i = 1; i < count; ++i) init(card);
  Marker("the last call begins");
  init(card);
  Marker("the last call ended");
  return 0;
}

int Floors(Init init, exanic_t *card, int count) {
  init(card);
  const CallRecord call = Record(init, card);
  Floor floor(call);
  for (int i = 1; i < count; ++i) floor.Run();
  Marker("the last call begins");
  floor.Run();
  Marker("the last call ended");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int count = argc > 2 ? std::atoi(argv[2]) : 1;
  const int mask = mode == "times" && argc > 3 ? std::atoi(argv[3]) : 15;
  if (mode != "times" && mode != "stalled" && mode != "first" && mode != "calls" && mode != "floor" &&
      mode != "configs") {
    std::fprintf(stderr,
                 "usage: load_host times N MASK | stalled N CPU | first | calls N | floor N | configs N SIZE...\n");
    return 2;
  }
  char cwd[4096];
  // A checkout below /tmp stays reachable: the library and the sample
  // config.ini are read by their build and source paths.
  Quor_R12::Status ready =
      getcwd(cwd, sizeof cwd) == nullptr
          ? Quor_R12::Status::Error(Quor_R12::ErrnoText("cannot read the working directory", errno))
          : sandbox::EnterPrivateTmp({cwd, DCE_KEY_SOURCE_DIR, DCE_KEY_BINARY_DIR});
  if (ready.ok()) ready = Prepare(mask);
  if (!ready.ok()) {
    std::fprintf(stderr, "load_host: %s\n", ready.why.c_str());
    return 2;
  }
  void *library = dlopen(DCE_KEY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  auto init = library != nullptr ? reinterpret_cast<Init>(dlsym(library, "dce_key_init")) : nullptr;
  exanic_t *card = sim_card::Open();
  if (init == nullptr || card == nullptr) {
    std::fprintf(stderr, "load_host: %s\n", library == nullptr ? dlerror() : "no entry point or card");
    return 2;
  }
  if (mode == "times") return Times(init, card, count);
  if (mode == "stalled") return Stalled(init, card, count, argc > 3 ? std::atoi(argv[3]) : -1);
  if (mode == "first") return First(init, card);
  if (mode == "floor") return Floors(init, card, count);
  if (mode == "configs") {
    std::vector<std::size_t> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    return Configs(init, card, count, sizes);
  }
  return Calls(init, card, count);
}
