// A host for the benchmarks: it loads the built libdce_key.so.1 with dlopen
// and calls dce_key_init on the simulated card, as the end-to-end tests do,
// in a private /tmp, with config.ini and the key file prepared in its
// working directory and /tmp. It times the calls from outside the library.
//
//   load_host times N MASK   N repetitions, each one call and the floor of
//                            its lines (the same lines, two write(2) each
//                            under one mutex, to standard output and a log
//                            file), in an order that alternates. Writes to
//                            descriptor 3 "lines <in window> <in call>",
//                            then per repetition, in ns, one of
//                            "window <window> <its floor> <call> <its floor>",
//                            "late <call> <its floor>" (the watcher was late)
//                            or "idle <call> <its floor>" (the watcher on an
//                            idle register)
//   load_host first          one call in this fresh process: "<window> <call>"
//   load_host calls N        N untimed calls, the last between two marker
//                            writes to descriptor -1 (for strace), for
//                            callgrind and strace
//
// The window is timed as the card sees it: a watcher thread reads the
// decode switch's register of the simulated card in a loop and stamps each
// change of its value, so the library's own 900=0 and 900=1 stores start
// and end it. A repetition in which the watcher went more than
// kLateWatcher between two reads around either store is reported as late.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <exanic/util.h>

#include "card_sim/sim_card.h"
#include "sandbox/demo.h"
#include "sandbox/whole_file.h"
#include "sandbox/private_tmp.h"
#include "src/key_file.h"
#include "src/register_map.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLateWatcher = std::chrono::microseconds(1);
constexpr int kFigures = 3;  // the descriptor the figures go to
constexpr uint32_t kIdleRegister = sim_card::kRegisterCount - 1;  // no load writes it

int64_t Ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

using Init = int (*)(exanic_t *);

// Stamps every change of one register's value, from its own thread.
class StoreWatcher {
 public:
  StoreWatcher(exanic_t *card, uint32_t index)
      : m_registers(exanic_get_devkit_registers(card)), m_register(m_registers + index), m_hostCpu(sched_getcpu()) {
    m_thread = std::thread([this] { Run(); });
    while (!m_running.load()) std::this_thread::yield();
  }
  ~StoreWatcher() {
    m_stop = true;
    m_thread.join();
  }

  struct Store {
    Clock::time_point seen;  // the first read that showed the value
    Clock::duration gap;     // since the read before it
  };
  // The stores of `value` seen so far, and the last one's stamp.
  uint64_t Count(uint32_t value) const { return m_seen[value != 0].load(); }
  // Watches register `index` from now on (an idle one: its reads then
  // share no cache line with the library's stores).
  void Watch(uint32_t index) { m_register = m_registers + index; }
  Store Last(uint32_t value) const { return m_last[value != 0]; }

 private:
  void Run() {
    // Off the calling thread's CPU: a new thread often starts on its
    // creator's, and would then see the stores only when that one yields.
    cpu_set_t cpus;
    if (m_hostCpu >= 0 && sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1) {
      CPU_CLR(m_hostCpu, &cpus);
      sched_setaffinity(0, sizeof cpus, &cpus);
    }
    volatile uint32_t *watched = m_register.load();
    uint32_t last = *watched;
    Clock::time_point before = Clock::now();
    m_running = true;
    while (!m_stop.load(std::memory_order_relaxed)) {
      volatile uint32_t *now_watched = m_register.load(std::memory_order_relaxed);
      uint32_t value = *now_watched;
      Clock::time_point now = Clock::now();
      if (now_watched != watched) {
        watched = now_watched;  // another register's value is no store
      } else if (value != last && value <= 1) {
        m_last[value] = {now, now - before};
        m_seen[value].fetch_add(1);  // publishes m_last
      }
      last = value;
      before = now;
      __builtin_ia32_pause();
    }
  }

  volatile uint32_t *const m_registers;
  std::atomic<volatile uint32_t *> m_register;
  const int m_hostCpu;
  std::atomic<bool> m_stop{false}, m_running{false};
  Store m_last[2];
  std::atomic<uint64_t> m_seen[2] = {};
  std::thread m_thread;
};

bool Prepare(int mask, std::string *why) {
  std::string config;
  if (!sandbox::ReadWholeFile(DCE_KEY_SAMPLE_CONFIG, &config)) {
    *why = "cannot read " DCE_KEY_SAMPLE_CONFIG;
    return false;
  }
  unlink("config.ini");
  if (!sandbox::WriteNewFile("config.ini", config + "log_level = " + std::to_string(mask) + "\n", 0644) ||
      !sandbox::WriteNewFile(CurrentKeyFilePath(), sandbox::SampleKeyFile(), 0600)) {
    *why = "cannot write config.ini or the key file";
    return false;
  }
  return true;
}

void Truncate(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) std::perror("ftruncate");
}

// The library's log files in the working directory.
void TruncateLogFiles() {
  DIR *d = opendir(".");
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
    if (std::strncmp(e->d_name, "Quor_R12_", 9) == 0 && truncate(e->d_name, 0) != 0) std::perror(e->d_name);
  }
  if (d != nullptr) closedir(d);
}

// The lines of one call as standard output received them, and where the
// window's lines lie among them: from the 900=0 store's line up to the
// 900=1 store's, which the library writes after that store.
struct CallLines {
  std::vector<std::string> lines;
  std::size_t windowFirst = 0, windowEnd = 0;
};

CallLines Capture(Init init, exanic_t *card) {
  int saved = dup(STDOUT_FILENO);
  int out = open("host-lines.txt", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(out, STDOUT_FILENO);
  init(card);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(out);
  std::string text;
  sandbox::ReadWholeFile("host-lines.txt", &text);
  CallLines call;
  // Every line ends in a newline.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at + 1);
    if (line.find("set_fpga_reg addr: 900, val: 0\33") != std::string::npos) call.windowFirst = call.lines.size();
    if (line.find("set_fpga_reg addr: 900, val: 1\33") != std::string::npos) call.windowEnd = call.lines.size();
    call.lines.push_back(line);
  }
  return call;
}

// The floor: the call's lines, each written with one write(2) to standard
// output and one to a log file, under one mutex.
class Floor {
 public:
  explicit Floor(const CallLines &call) : m_call(call) {
    m_fd = open("floor.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  ~Floor() { close(m_fd); }
  void Reset() const { Truncate(m_fd); }
  // ns for the window's lines and for all of them.
  std::pair<int64_t, int64_t> Run() {
    Clock::time_point start = Clock::now(), windowStart = start, windowEnd = start;
    for (std::size_t i = 0; i < m_call.lines.size(); ++i) {
      if (i == m_call.windowFirst) windowStart = Clock::now();
      if (i == m_call.windowEnd) windowEnd = Clock::now();
      const std::string &line = m_call.lines[i];
      std::lock_guard<std::mutex> lock(m_mutex);
      if (write(STDOUT_FILENO, line.data(), line.size()) < 0 || write(m_fd, line.data(), line.size()) < 0) {
        std::perror("floor");
      }
    }
    return {Ns(windowEnd - windowStart), Ns(Clock::now() - start)};
  }

 private:
  const CallLines &m_call;
  int m_fd;
  std::mutex m_mutex;
};

int Times(Init init, exanic_t *card, int repetitions) {
  init(card);  // warm-up
  const CallLines call = Capture(init, card);
  if (!call.lines.empty() && call.windowEnd <= call.windowFirst) {
    std::fprintf(stderr, "load_host: no decode switch lines in the call's output\n");
    return 1;
  }
  Floor floor(call);
  StoreWatcher watcher(card, DCE_KEY_DECODE_SWITCH);
  floor.Run();  // warm-up
  dprintf(kFigures, "lines %zu %zu\n", call.windowEnd - call.windowFirst, call.lines.size());
  for (int r = 0; r < repetitions; ++r) {
    Truncate(STDOUT_FILENO);
    TruncateLogFiles();
    floor.Reset();
    // Two repetitions in eight, one of each order, with the watcher on an
    // idle register: what its reads cost the call shows against the rest.
    const bool idle = r % 8 >= 6;
    watcher.Watch(idle ? kIdleRegister : DCE_KEY_DECODE_SWITCH);
    uint64_t offs = watcher.Count(0), ons = watcher.Count(1);
    std::pair<int64_t, int64_t> floorNs;
    Clock::time_point start, end;
    if (r % 2 == 0) {
      start = Clock::now();
      init(card);
      end = Clock::now();
      floorNs = floor.Run();
    } else {
      floorNs = floor.Run();
      start = Clock::now();
      init(card);
      end = Clock::now();
    }
    const long long callNs = Ns(end - start), callFloorNs = floorNs.second;
    if (idle) {
      dprintf(kFigures, "idle %lld %lld\n", callNs, callFloorNs);
      continue;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(100);
    while (watcher.Count(1) == ons && Clock::now() < deadline) std::this_thread::yield();
    StoreWatcher::Store off = watcher.Last(0), on = watcher.Last(1);
    bool seen = watcher.Count(0) == offs + 1 && watcher.Count(1) == ons + 1;
    if (!seen || off.gap > kLateWatcher || on.gap > kLateWatcher) {
      dprintf(kFigures, "late %lld %lld\n", callNs, callFloorNs);
    } else {
      dprintf(kFigures, "window %lld %lld %lld %lld\n", static_cast<long long>(Ns(on.seen - off.seen)),
              static_cast<long long>(floorNs.first), callNs, callFloorNs);
    }
  }
  return 0;
}

int First(Init init, exanic_t *card) {
  StoreWatcher watcher(card, DCE_KEY_DECODE_SWITCH);
  Clock::time_point start = Clock::now();
  init(card);
  Clock::time_point end = Clock::now();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(100);
  while (watcher.Count(1) == 0 && Clock::now() < deadline) std::this_thread::yield();
  StoreWatcher::Store off = watcher.Last(0), on = watcher.Last(1);
  if (watcher.Count(0) != 1 || watcher.Count(1) != 1 || off.gap > kLateWatcher || on.gap > kLateWatcher) {
    dprintf(kFigures, "- %lld\n", static_cast<long long>(Ns(end - start)));
  } else {
    dprintf(kFigures, "%lld %lld\n", static_cast<long long>(Ns(on.seen - off.seen)),
            static_cast<long long>(Ns(end - start)));
  }
  return 0;
}

int Calls(Init init, exanic_t *card, int count) {
  for (int i = 1; i < count; ++i) init(card);
  static const char kBegin[] = "the last call begins", kEnd[] = "the last call ended";
  if (write(-1, kBegin, sizeof kBegin - 1) != -1) return 1;
  init(card);
  if (write(-1, kEnd, sizeof kEnd - 1) != -1) return 1;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int count = argc > 2 ? std::atoi(argv[2]) : 1;
  const int mask = argc > 3 ? std::atoi(argv[3]) : 15;
  if (mode != "times" && mode != "first" && mode != "calls") {
    std::fprintf(stderr, "usage: load_host times N MASK | first | calls N\n");
    return 2;
  }
  char cwd[4096];
  std::string why;
  if (getcwd(cwd, sizeof cwd) == nullptr || !sandbox::EnterPrivateTmp(&why, {cwd}) || !Prepare(mask, &why)) {
    std::fprintf(stderr, "load_host: %s\n", why.c_str());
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
  if (mode == "first") return First(init, card);
  return Calls(init, card, count);
}
