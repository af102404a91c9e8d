// What a benchmark ran on, printed with its figures so that they can be
// read against the machine: CPU, CPUs online, kernel, OS release, the file
// system holding the log files, and how busy the machine was.
#pragma once

#include <string>

namespace bench {

// One line; `dir` is where the log files are written.
std::string DescribeMachine(const std::string &dir);

}  // namespace bench
