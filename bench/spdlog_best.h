// spdlog at its best for the benchmark's line, built apart (bench/spdlog_best.cpp,
// a shared object of its own with every symbol hidden, so that its
// header-only spdlog and fmt at -O3 never meet the distribution's build
// that the other writers link).
#pragma once

#include <memory>
#include <string>

#include "bench/line_writers.h"

namespace bench {

// Its own _st sinks under one mutex, the stamp cached once a second by a
// custom flag, the message compiled with FMT_COMPILE.
__attribute__((visibility("default"))) std::unique_ptr<LineWriter> MakeSpdlogBest(const std::string &dir);
// The same, into a custom sink that formats once and makes two write(2).
__attribute__((visibility("default"))) std::unique_ptr<LineWriter> MakeSpdlogTwoWrites(const std::string &dir);

}  // namespace bench
