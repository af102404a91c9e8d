// The ways of writing one flushed log line to standard output and a log
// file that the benchmark compares: our logger, the floor (two write(2)
// calls of a ready line under one mutex), spdlog with the same guarantees
// in two configurations, and, for reference, a two-pass stdio logger (the line formatted twice,
// once into each stream).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace bench {

class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // One register-write line, as the library logs it.
  virtual void Write(uint32_t addr, uint32_t val) = 0;
  // Empties this writer's log file (the benchmark writes millions of lines)
  // and restores its settings.
  virtual void Reset() = 0;
};

// All writers put their files in `dir`.
std::unique_ptr<LineWriter> MakeOurLogger(const std::string &dir);
std::unique_ptr<LineWriter> MakeFloor(const std::string &dir);
std::unique_ptr<LineWriter> MakeSpdlogMt(const std::string &dir);  // its _mt sinks
std::unique_ptr<LineWriter> MakeSpdlogSt(const std::string &dir);  // _st sinks, one mutex
std::unique_ptr<LineWriter> MakeTwoPassStdio(const std::string &dir);

// The bytes of one line as our logger writes it, for the floor's copy.
std::string SampleLine();

}  // namespace bench
