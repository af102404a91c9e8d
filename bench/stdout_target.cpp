/*
 * Opens one of three sinks for standard output and keeps its descriptor. For the pipe, the
 * constructor forks a child that drains the read end; FinishReader closes the write end, so the
 * child meets end of file, then takes the child's CPU mask from a second pipe and reaps it. The
 * destructor takes the same path.
 */
#include "bench/stdout_target.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// By Kind.
constexpr struct {
  const char *id, *name;
} kTexts[] = {{"devnull", "/dev/null"}, {"file", "a file"}, {"pipe", "a pipe, blocking reader"}};

// The pipe's reader: waits in read(2) for each chunk, as cat or a log
// shipper does, and throws it away, until every write end is closed; then
// writes to `report` the CPUs it ran on, as a bit mask.
[[noreturn]] void Read(int readEnd, int report, int cpu) {
  if (cpu >= 0) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    sched_setaffinity(0, sizeof cpus, &cpus);
  }
  uint64_t ran = 0;
  char sink[1 << 16];
  while (read(readEnd, sink, sizeof sink) > 0) {
    int now = sched_getcpu();
    // CPU n sets bit n, so a reader seen on CPUs 2 and 5 reports 0x24. CPUs from 64 up do not fit
    // the mask and are left out.
    if (now >= 0 && now < 64) ran |= uint64_t{1} << now;
  }
  _exit(write(report, &ran, sizeof ran) == sizeof ran ? 0 : 1);
}

}  // namespace

StdoutTarget::StdoutTarget(Kind kind, const std::string &dir, int readerCpu) : m_kind(kind), m_readerCpu(readerCpu) {
  switch (kind) {
    case kDevNull: m_fd = open("/dev/null", O_WRONLY | O_CLOEXEC); break;
    case kFile:
      m_path = dir + "/stdout.txt";
      // O_APPEND puts each write at the current end, so after Reset truncates the file the next
      // line lands at offset 0, not beyond a hole.
      m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
      break;
    case kPipe: {
      int ends[2], report[2];
      if (pipe2(ends, O_CLOEXEC) != 0) break;
      if (pipe2(report, O_CLOEXEC) != 0) {
        close(ends[0]);
        close(ends[1]);
        break;
      }
      m_reader = fork();
      if (m_reader == 0) {
        // If the child kept this copy of the write end, its own read would never return 0.
        close(ends[1]);
        close(report[0]);
        Read(ends[0], report[1], readerCpu);
      }
      close(ends[0]);
      close(report[1]);
      m_report = report[0];
      m_fd = m_reader > 0 ? ends[1] : -1;
      if (m_reader < 0) close(ends[1]);
      break;
    }
  }
  if (m_fd < 0) std::perror(Name());
}

StdoutTarget::~StdoutTarget() { FinishReader(); }

std::string StdoutTarget::FinishReader() {
  // This close must come before the read of the report: the child sends it only after end of file.
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (m_reader <= 0) return m_where;
  uint64_t ran = 0;
  bool reported = read(m_report, &ran, sizeof ran) == sizeof ran;
  close(m_report);
  waitpid(m_reader, nullptr, 0);
  m_where = "process " + std::to_string(m_reader) + ", pinned to " +
            (m_readerCpu >= 0 ? "CPU " + std::to_string(m_readerCpu) : std::string("no CPU")) + ", ran on CPUs";
  for (int cpu = 0; cpu < 64; ++cpu) {
    if ((ran >> cpu) & 1) m_where += " " + std::to_string(cpu);
  }
  if (!reported) m_where += " (no report)";
  m_reader = -1;
  return m_where;
}

void StdoutTarget::Attach() const { dup2(m_fd, STDOUT_FILENO); }

void StdoutTarget::Reset() const {
  if (m_kind == kFile && ftruncate(m_fd, 0) != 0) std::perror(m_path.c_str());
}

const char *StdoutTarget::Id(Kind kind) { return kTexts[kind].id; }

const char *StdoutTarget::Name(Kind kind) { return kTexts[kind].name; }

}  // namespace bench
