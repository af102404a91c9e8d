#include "bench/line_writers.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "card_sim/sim_card.h"
#include "public/file/file.h"
#include "public/log/CommonLog.h"
#include "public/log/line/log_line.h"
#include "public/reg/exanic_reg.h"
#include "src/readers/log_line_parse.h"

namespace bench {

namespace {

constexpr char kFile[] = "public/reg/exanic_reg.cpp";
constexpr char kFunc[] = "set_fpga_reg";
constexpr int kLine = 66;
// The position field of set_fpga_reg's line, as the library writes it.
#define BENCH_POSITION "[public/reg/exanic_reg.cpp:66][set_fpga_reg]"

void Truncate(const std::string &path) {
  if (!path.empty() && truncate(path.c_str(), 0) != 0) std::perror(path.c_str());
}

// The library's own line for a register write: set_fpga_reg on a
// simulated card, with LOG_DEBUG on.
class OurLogger : public LineWriter {
 public:
  explicit OurLogger(const std::string &dir) : m_dir(dir) {
    std::string path = dir;
    Quor_R12::CCommonLog::GetInstance().SetLogPath(path);
    Quor_R12::CExanicReg::GetInstance().fpga_init(sim_card::Open());
  }
  void Write(uint32_t addr, uint32_t val) override { Quor_R12::CExanicReg::GetInstance().set_fpga_reg(addr, val); }
  void Reset() override {
    // The window benchmark's loads set the mask from config.ini.
    Quor_R12::CCommonLog::GetInstance().SetLogLevel(Quor_R12::LOG_DEBUG);
    if (m_file.empty()) {
      for (const std::string &name : Quor_R12::LogFilesIn(m_dir)) m_file = m_dir + "/" + name;
    }
    Truncate(m_file);
  }

 private:
  std::string m_dir, m_file;
};

class Floor : public LineWriter {
 public:
  explicit Floor(const std::string &dir) : m_path(dir + "/floor.log"), m_line(SampleLine()) {
    m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  ~Floor() override { close(m_fd); }
  void Write(uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Quor_R12::WriteAll(STDOUT_FILENO, m_line.data(), m_line.size());
    Quor_R12::WriteAll(m_fd, m_line.data(), m_line.size());
  }
  void Reset() override { Truncate(m_path); }

 private:
  std::string m_path, m_line;
  int m_fd;
  std::mutex m_mutex;
};

// spdlog at its best for this line: the position field a literal in its
// format string, as ours is, and only the two numbers formatted; flushed on
// every line, to a stdout sink and a file sink with the same bytes as ours.
// Either its own thread-safe (_mt) sinks, each with its own mutex, or
// single-threaded (_st) sinks under one mutex of ours, which gives our
// guarantee that the two outputs receive the lines in the same order.
template <typename StdoutSink, typename FileSink, bool kOwnMutex>
class Spdlog : public LineWriter {
 public:
  Spdlog(const std::string &dir, const char *name) : m_path(dir + "/" + name + ".log") {
    auto out = std::make_shared<StdoutSink>();
    auto file = std::make_shared<FileSink>(m_path, true);
    m_logger = std::make_shared<spdlog::logger>(name, spdlog::sinks_init_list{out, file});
    // The same bytes as our lines: the thread's pthread_self, as ours
    // gives it, made into text once per thread, as ours is.
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<PthreadSelf>('*').set_pattern("\033[37;1m [D] [%Y%m%d][%H:%M:%S][%*] %v\033[0m ");
    m_logger->set_formatter(std::move(formatter));
    m_logger->set_level(spdlog::level::trace);
    m_logger->flush_on(spdlog::level::trace);
  }
  void Write(uint32_t addr, uint32_t val) override {
    if (kOwnMutex) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_logger->debug(BENCH_POSITION " set_fpga_reg addr: {}, val: {}", addr, val);
    } else {
      m_logger->debug(BENCH_POSITION " set_fpga_reg addr: {}, val: {}", addr, val);
    }
  }
  void Reset() override { Truncate(m_path); }

 private:
  class PthreadSelf : public spdlog::custom_flag_formatter {
   public:
    void format(const spdlog::details::log_msg &, const std::tm &, spdlog::memory_buf_t &dest) override {
      thread_local const std::string text = std::to_string(static_cast<unsigned long>(pthread_self()));
      dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PthreadSelf>(); }
  };

  std::string m_path;
  std::shared_ptr<spdlog::logger> m_logger;
  std::mutex m_mutex;
};

// The line format is built with the caller's format inside it, then
// formatted once to each stream, each flushed.
class TwoPassStdio : public LineWriter {
 public:
  explicit TwoPassStdio(const std::string &dir) : m_path(dir + "/two-pass.log") {
    m_file = std::fopen(m_path.c_str(), "a");
  }
  ~TwoPassStdio() override { std::fclose(m_file); }
  void Write(uint32_t addr, uint32_t val) override {
    Log("[%s:%d][%s] set_fpga_reg addr: %u, val: %u", kFile, kLine, kFunc, addr, val);
  }
  void Reset() override { Truncate(m_path); }

 private:
  void Log(const char *fmt, ...) {
    std::time_t now = std::time(nullptr);
    std::tm t;
    localtime_r(&now, &t);
    char format[2048];
    std::snprintf(format, sizeof format, "%s [%04d%02d%02d][%02d:%02d:%02d][%lu] %s\33[0m \n", "\33[37;1m [D]",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<unsigned long>(pthread_self()), fmt);
    std::lock_guard<std::mutex> lock(m_mutex);
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vfprintf(stdout, format, args);
    std::vfprintf(m_file, format, again);
#pragma GCC diagnostic pop
    va_end(again);
    va_end(args);
    std::fflush(stdout);
    std::fflush(m_file);
  }

  std::string m_path;
  FILE *m_file;
  std::mutex m_mutex;
};

std::string FormatSample(const char *fmt, ...) {
  char line[Quor_R12::kLogLineSize];
  va_list args;
  va_start(args, fmt);
  std::size_t n = Quor_R12::FormatLogLine(line, Quor_R12::LOG_DEBUG, Quor_R12::CurrentStamp(), fmt, args);
  va_end(args);
  return std::string(line, n);
}

}  // namespace

std::string SampleLine() {
  return FormatSample("[%s:%d][%s] set_fpga_reg addr: %u, val: %u", kFile, kLine, kFunc, 920u, 16801288u);
}

std::unique_ptr<LineWriter> MakeOurLogger(const std::string &dir) { return std::make_unique<OurLogger>(dir); }
std::unique_ptr<LineWriter> MakeFloor(const std::string &dir) { return std::make_unique<Floor>(dir); }
std::unique_ptr<LineWriter> MakeSpdlogMt(const std::string &dir) {
  using Writer = Spdlog<spdlog::sinks::stdout_sink_mt, spdlog::sinks::basic_file_sink_mt, false>;
  return std::make_unique<Writer>(dir, "spdlog-mt");
}
std::unique_ptr<LineWriter> MakeSpdlogSt(const std::string &dir) {
  using Writer = Spdlog<spdlog::sinks::stdout_sink_st, spdlog::sinks::basic_file_sink_st, true>;
  return std::make_unique<Writer>(dir, "spdlog-st");
}
std::unique_ptr<LineWriter> MakeTwoPassStdio(const std::string &dir) { return std::make_unique<TwoPassStdio>(dir); }

}  // namespace bench
