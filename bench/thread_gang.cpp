/*
 * Keeps a set of threads waiting and drives them through timed rounds. LinesPerSecond publishes
 * the writer and line count under the mutex, bumps the round and wakes the workers, which write
 * and count themselves finished. The counters are reset for each round, so calls must not overlap.
 */
#include "bench/thread_gang.h"

#include <algorithm>

#include "public/log/write_signals.h"

namespace bench {

ThreadGang::ThreadGang(int threads) : m_workers(static_cast<std::size_t>(threads)) {
  for (Worker &w : m_workers) w.thread = std::thread(&ThreadGang::Work, this, &w);
}

ThreadGang::~ThreadGang() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  for (Worker &w : m_workers) w.thread.join();
}

double ThreadGang::LinesPerSecond(LineWriter *writer, int linesEach) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writer = writer;
    m_linesEach = linesEach;
    m_finished = 0;
    m_awake = 0;
    m_go = false;
    ++m_round;
  }
  m_wake.notify_all();
  while (m_awake.load() < static_cast<int>(m_workers.size())) std::this_thread::yield();
  m_go = true;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&] { return m_finished == static_cast<int>(m_workers.size()); });
  }
  // Each worker stored its times before counting itself finished under the mutex, so they can be
  // read here without the lock.
  Clock::time_point first = m_workers.front().first, last = m_workers.front().last;
  for (const Worker &w : m_workers) {
    first = std::min(first, w.first);
    last = std::max(last, w.last);
  }
  // Two workers of 1000 lines, running from 0 to 2 ms and from 1 to 4 ms, give 2000 lines over 4
  // ms: 500,000 per second.
  double lines = static_cast<double>(linesEach) * static_cast<double>(m_workers.size());
  return lines / std::chrono::duration<double>(last - first).count();
}

void ThreadGang::Work(Worker *self) {
  // Inside dce_key_init every line runs under the call's one WriteSignalShield;
  // each worker holds one likewise, whichever writer it drives.
  Quor_R12::WriteSignalShield shield;
  uint64_t seen = 0;
  uint32_t value = 16801288;
  for (;;) {
    LineWriter *writer;
    int lines;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // Comparing rounds ignores spurious wakeups and lets a thread that starts late still find
      // round 1.
      m_wake.wait(lock, [&] { return m_stop || m_round != seen; });
      if (m_stop) return;
      seen = m_round;
      writer = m_writer;
      lines = m_linesEach;
    }
    ++m_awake;
    while (!m_go.load()) {
    }
    self->first = Clock::now();
    for (int i = 0; i < lines; ++i) writer->Write(920, value++);
    self->last = Clock::now();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_finished;
    }
    m_done.notify_one();
  }
}

}  // namespace bench
