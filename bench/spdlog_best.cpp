/*
 * Builds two spdlog loggers that produce the same line and differ in their sinks. A write formats
 * the message, then passes it under a mutex to the logger, whose formatter puts the cached stamp
 * before it. The sinks do no locking of their own, so every line has to go through that mutex.
 */
#include "bench/spdlog_best.h"

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include <fmt/compile.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "public/file/file.h"

namespace bench {
namespace {

// The date, time and thread fields of our line, made into text once a
// second by each thread.
class CachedStamp : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg &msg, const std::tm &, spdlog::memory_buf_t &dest) override {
    // Kept per thread because the text holds the thread's id, which also lets it be reused without
    // a lock. Starting at -1 makes a thread's first line build the text.
    thread_local std::time_t second = -1;
    thread_local spdlog::memory_buf_t text;
    std::time_t now = std::chrono::system_clock::to_time_t(msg.time);
    if (now != second) {
      std::tm t;
      localtime_r(&now, &t);
      text.clear();
      // tm counts years from 1900 and months from 0, so tm_year 100, tm_mon 0 and tm_mday 5 give
      // [20000105].
      fmt::format_to(std::back_inserter(text), FMT_COMPILE("[{:04}{:02}{:02}][{:02}:{:02}:{:02}][{}]"),
                     t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                     static_cast<unsigned long>(pthread_self()));
      second = now;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  // The logger gives each sink a formatter of its own, cloning this flag where needed. The cache
  // belongs to the thread, not the object, so a clone starts with nothing lost.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<CachedStamp>(); }
};

// Formats each line once and writes it with two write(2).
class TwoWriteSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  // O_APPEND matters to Reset: after the file is cut to zero, the next line lands at its start
  // instead of leaving a hole up to the old offset.
  explicit TwoWriteSink(const std::string &path)
      : m_fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
  ~TwoWriteSink() override { close(m_fd); }

 protected:
  void sink_it_(const spdlog::details::log_msg &msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    Quor_R12::WriteAll(STDOUT_FILENO, line.data(), line.size());
    Quor_R12::WriteAll(m_fd, line.data(), line.size());
  }
  // Nothing is buffered between lines, so there is nothing to flush.
  void flush_() override {}

 private:
  int m_fd;
};

class Best : public LineWriter {
 public:
  Best(const std::string &path, std::vector<spdlog::sink_ptr> sinks) : m_path(path) {
    m_logger = std::make_shared<spdlog::logger>(path, sinks.begin(), sinks.end());
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag is added before the pattern is set, because set_pattern looks up %* as it compiles
    // the pattern.
    formatter->add_flag<CachedStamp>('*').set_pattern("\033[37;1m [D] %* %v\033[0m ");
    m_logger->set_formatter(std::move(formatter));
    // Lets debug lines through, which the default level would drop; flush_on then pushes out each
    // line instead of leaving it in a stdio buffer.
    m_logger->set_level(spdlog::level::trace);
    m_logger->flush_on(spdlog::level::trace);
  }
  void Write(uint32_t addr, uint32_t val) override {
    spdlog::memory_buf_t message;
    fmt::format_to(std::back_inserter(message),
                   FMT_COMPILE("[public/reg/exanic_reg.cpp:66][set_fpga_reg] set_fpga_reg addr: {}, val: {}"), addr,
                   val);
    // Taken after the message is formatted, so only the logger and its sinks are serialized.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logger->log(spdlog::level::debug, spdlog::string_view_t(message.data(), message.size()));
  }
  void Reset() override {
    if (truncate(m_path.c_str(), 0) != 0) std::perror(m_path.c_str());
  }

 private:
  std::string m_path;
  std::shared_ptr<spdlog::logger> m_logger;
  std::mutex m_mutex;
};

}  // namespace

std::unique_ptr<LineWriter> MakeSpdlogBest(const std::string &dir) {
  std::string path = dir + "/spdlog-best.log";
  // Each of these sinks formats the line for itself, so it is formatted twice; true empties an
  // existing file on opening.
  return std::make_unique<Best>(
      path, std::vector<spdlog::sink_ptr>{std::make_shared<spdlog::sinks::stdout_sink_st>(),
                                          std::make_shared<spdlog::sinks::basic_file_sink_st>(path, true)});
}

std::unique_ptr<LineWriter> MakeSpdlogTwoWrites(const std::string &dir) {
  std::string path = dir + "/spdlog-2fd.log";
  return std::make_unique<Best>(path, std::vector<spdlog::sink_ptr>{std::make_shared<TwoWriteSink>(path)});
}

}  // namespace bench
