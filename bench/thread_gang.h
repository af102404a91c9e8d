// Worker threads that write log lines together, for throughput on the wall
// clock: all the lines over the time from the first worker's first line to
// the last worker's last. A logger that lets some threads finish early and
// others late pays for the late ones here, as a host would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/line_writers.h"

namespace bench {

class ThreadGang {
 public:
  explicit ThreadGang(int threads);
  ~ThreadGang();
  ThreadGang(const ThreadGang &) = delete;
  ThreadGang &operator=(const ThreadGang &) = delete;

  // Each worker writes `linesEach` lines through `writer`; returns the
  // lines per second of all of them together.
  double LinesPerSecond(LineWriter *writer, int linesEach);

 private:
  using Clock = std::chrono::steady_clock;
  struct Worker {
    std::thread thread;
    Clock::time_point first, last;  // before its first line, after its last
  };
  void Work(Worker *self);

  std::vector<Worker> m_workers;
  std::mutex m_mutex;
  std::condition_variable m_wake, m_done;
  uint64_t m_round = 0;  // bumped to start a round
  int m_finished = 0;
  bool m_stop = false;
  LineWriter *m_writer = nullptr;
  int m_linesEach = 0;
  // Woken workers wait here, spinning, until all are awake, so that they
  // start together however late the scheduler wakes each.
  std::atomic<int> m_awake{0};
  std::atomic<bool> m_go{false};
};

}  // namespace bench
