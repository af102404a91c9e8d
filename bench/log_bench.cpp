// make bench: the logger per line against the floor and spdlog; the
// decode-off window and the whole call of a host that loads the built
// library (bench/load_host), on three kinds of standard output, against
// their floors, and with a stdout reader stalled through the window against
// /dev/null; the first call of a fresh host process against its warm calls;
// and warm calls with a big config.ini.
//
// In each repetition the variants that are compared run back to back, in an
// order rotated from one repetition to the next. Every ratio is formed
// within one repetition, so the machine's drift hits both of its sides
// alike. Repetitions run in several processes (runs) of their own: a
// process's layout and placement can make all of its figures slower. The
// table gives medians over all repetitions, with an interval that covers
// both the median's 95% confidence interval and the spread of the runs'
// own medians.
//
// log_bench --line-run KIND N: one run of N line repetitions, stdout on
// KIND, its figures written to descriptor 3 as "name value" lines.
// log_bench --count-lines WRITER N: N lines of one writer, for callgrind
// (bench/count_instructions.sh) to count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/line_writers.h"
#include "bench/machine.h"
#include "bench/spdlog_best.h"
#include "bench/stats.h"
#include "bench/stdout_target.h"
#include "public/log/write_signals.h"

namespace {

using Clock = std::chrono::steady_clock;
using Target = bench::StdoutTarget;
using Kind = Target::Kind;

// The standard outputs of the per-line and of the window benchmarks.
constexpr Kind kLineKinds[] = {Target::kDevNull, Target::kFile};
constexpr Kind kWindowKinds[] = {Target::kDevNull, Target::kFile, Target::kPipe};

constexpr int kLineRepetitions = 400;
constexpr int kLineRuns = 8;
constexpr int kLinesPerBlock = 1000;
constexpr int kWindowRepetitions = 2000;
// Spread over host processes: a process's own layout and placement can make
// its floor or its calls slower throughout, and one process would make that
// the run's figure.
constexpr int kHostProcesses = 10;
constexpr int kFreshProcesses = 60;
constexpr int kConfigRepetitions = 200;   // in kHostProcesses processes
constexpr double kWidestInterval = 0.02;  // an interval wider than ±2% is flagged

// Every repetition's figures, by name, e.g. "line/file/ours" (ns per line)
// or "line/file/ours:floor" (their ratio in that repetition).
std::map<std::string, std::vector<double>> g_figures;
// By figure, the median of each run (process) that gave it.
std::map<std::string, std::vector<double>> g_runMedians;
std::map<std::string, std::unique_ptr<bench::LineWriter>> g_writers;
// By window group ("window/file"): the lines of a call and of its window,
// and the system calls of a call, which its floor replays.
std::map<std::string, std::size_t> g_windowLines, g_callLines, g_systemCalls;
// By window group: the repetitions not timed, whose writes were not the
// recorded call's (a pipe's reader that fell behind made the library hold
// lines back).
std::map<std::string, int> g_skipped;
// Set by a goal that was missed or could not be measured, and by a
// benchmark that failed: make bench then fails.
bool g_failed = false;
// Where the host (this process and its load_host children) and the pipe's
// reader run.
std::string g_placement;

std::string Ratio(const std::string &group, const std::string &a, const std::string &b) {
  return group + "/" + a + ":" + b;
}

// The figures of one run: into g_figures, and their median into
// g_runMedians, when the run is over. A run of one figure (a process's first
// call) adds no median: its figure is one repetition of the figure's own
// interval, which so already spans processes.
class RunFigures {
 public:
  void Add(const std::string &name, double value) { m_figures[name].push_back(value); }
  ~RunFigures() {
    for (auto &[name, values] : m_figures) {
      if (values.size() > 1) g_runMedians[name].push_back(bench::MedianInterval(values).median);
      g_figures[name].insert(g_figures[name].end(), values.begin(), values.end());
    }
  }

 private:
  std::map<std::string, std::vector<double>> m_figures;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The variants of one repetition, rotated by its number.
std::vector<std::string> Rotated(std::vector<std::string> variants, std::size_t repetition) {
  std::vector<std::string> order;
  for (std::size_t i = 0; i < variants.size(); ++i) order.push_back(variants[(repetition + i) % variants.size()]);
  return order;
}

// One writer's block of lines to `out`, in ns per line.
double Block(const std::string &variant, const Target &out) {
  bench::LineWriter *writer = g_writers.at(variant).get();
  out.Reset();
  writer->Reset();
  uint32_t value = 16801288;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kLinesPerBlock; ++i) writer->Write(920, value++);
  return Seconds(Clock::now() - start) * 1e9 / kLinesPerBlock;
}

const std::vector<std::string> kVariants = {"ours",        "floor",      "spdlog-mt", "spdlog-st",
                                            "spdlog-best", "spdlog-2fd", "two-pass"};

void MakeWriters() {
  g_writers["ours"] = bench::MakeOurLogger(".");
  g_writers["floor"] = bench::MakeFloor(".");
  g_writers["spdlog-mt"] = bench::MakeSpdlogMt(".");
  g_writers["spdlog-st"] = bench::MakeSpdlogSt(".");
  g_writers["spdlog-best"] = bench::MakeSpdlogBest(".");
  g_writers["spdlog-2fd"] = bench::MakeSpdlogTwoWrites(".");
  g_writers["two-pass"] = bench::MakeTwoPassStdio(".");
}

// One run of the per-line benchmark, in a process of its own (log_bench
// --line-run): its figures to descriptor 3.
int LineRun(Kind kind, int repetitions) {
  MakeWriters();
  Target out(kind, ".");
  const std::string group = std::string("line/") + out.Id();
  out.Attach();
  // Inside dce_key_init every line runs under the call's one WriteSignalShield;
  // the benchmark holds one likewise, for every writer.
  Quor_R12::WriteSignalShield shield;
  for (const std::string &v : kVariants) Block(v, out);  // warm-up
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    std::map<std::string, double> ns;
    for (const std::string &v : Rotated(kVariants, static_cast<std::size_t>(repetition))) ns[v] = Block(v, out);
    std::map<std::string, double> figures;
    for (const auto &[v, x] : ns) figures[group + "/" + v] = x;
    figures[Ratio(group, "ours", "floor")] = ns["ours"] / ns["floor"];
    // Against the faster spdlog of this repetition.
    figures[Ratio(group, "spdlog", "ours")] = std::min(ns["spdlog-mt"], ns["spdlog-st"]) / ns["ours"];
    figures[Ratio(group, "spdlog-best", "ours")] = ns["spdlog-best"] / ns["ours"];
    figures[Ratio(group, "spdlog-2fd", "ours")] = ns["spdlog-2fd"] / ns["ours"];
    // What each does above the same two writes: a difference of near-equal
    // times, reported only (the goal is on instructions).
    figures[Ratio(group, "ours-above", "spdlog-2fd-above")] =
        (ns["ours"] - ns["floor"]) / (ns["spdlog-2fd"] - ns["floor"]);
    figures[Ratio(group, "two-pass", "floor")] = ns["two-pass"] / ns["floor"];
    for (const auto &[name, x] : figures) dprintf(3, "%s %.17g\n", name.c_str(), x);
  }
  return 0;
}

// N lines of one writer, each under this function for callgrind to count.
__attribute__((noinline)) void CountedLine(bench::LineWriter *writer, uint32_t value) { writer->Write(920, value); }

int CountLines(const std::string &variant, long count) {
  MakeWriters();
  auto found = g_writers.find(variant);
  if (found == g_writers.end()) return 2;
  Quor_R12::WriteSignalShield shield;
  for (long i = 0; i < count; ++i) CountedLine(found->second.get(), static_cast<uint32_t>(i));
  return 0;
}

// Runs `program` with its standard output on `out` and returns what it
// writes to descriptor 3, line by line; false when it failed.
bool RunProgram(const std::string &program, const std::vector<std::string> &args, const Target &out,
                std::vector<std::string> *lines) {
  int result[2];
  if (pipe2(result, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.Descriptor(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, result[1], 3);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(result[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; spawned == 0 && (n = read(result[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  close(result[0]);
  int status = -1;
  if (spawned == 0) waitpid(pid, &status, 0);
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines->push_back(text.substr(at, end - at));
  }
  return spawned == 0 && status == 0;
}

// bench/load_host, as RunProgram runs it.
bool RunHost(const std::vector<std::string> &args, const Target &out, std::vector<std::string> *lines) {
  return RunProgram(DCE_KEY_LOAD_HOST, args, out, lines);
}

// The per-line benchmark: one run (a log_bench --line-run process) a
// repetition.
void Lines(benchmark::State &state, const Target *out) {
  for (auto _ : state) {
    std::vector<std::string> lines;
    out->Reset();
    const std::vector<std::string> args = {"--line-run", out->Id(), std::to_string(kLineRepetitions / kLineRuns)};
    if (!RunProgram("/proc/self/exe", args, *out, &lines)) return state.SkipWithError("log_bench --line-run failed");
    RunFigures run;
    for (const std::string &line : lines) {
      char name[128];
      double value = 0;
      if (std::sscanf(line.c_str(), "%127s %lf", name, &value) != 2) {
        return state.SkipWithError(("log_bench --line-run wrote " + line).c_str());
      }
      run.Add(name, value);
    }
  }
}

// What load_host writes for its repetitions, in `group`: each with a call
// and its window, and what they are held against (their floor).
void Windows(benchmark::State &state, const std::string &group, const std::vector<std::string> &args,
             const Target *out) {
  for (auto _ : state) {
    std::vector<std::string> lines;
    out->Reset();
    if (!RunHost(args, *out, &lines)) {
      return state.SkipWithError("load_host failed");
    }
    RunFigures run;
    for (const std::string &line : lines) {
      double window = 0, windowFloor = 0, call = 0, callFloor = 0;
      if (std::sscanf(line.c_str(), "lines %zu %zu %zu", &g_windowLines[group], &g_callLines[group],
                      &g_systemCalls[group]) == 3) {
        continue;
      }
      int skipped = 0;
      if (std::sscanf(line.c_str(), "skipped %d", &skipped) == 1) {
        g_skipped[group] += skipped;
        continue;
      }
      bool noWindow = std::sscanf(line.c_str(), "call %lf %lf", &call, &callFloor) == 2;
      if (!noWindow &&
          std::sscanf(line.c_str(), "window %lf %lf %lf %lf", &window, &windowFloor, &call, &callFloor) != 4) {
        return state.SkipWithError(("load_host wrote " + line).c_str());
      }
      run.Add(group + "/call", call / 1000);
      run.Add(group + "/callfloor", callFloor / 1000);
      run.Add(Ratio(group, "call", "callfloor"), call / callFloor);
      if (noWindow) continue;
      run.Add(group + "/window", window / 1000);
      run.Add(group + "/floor", windowFloor / 1000);
      run.Add(Ratio(group, "window", "floor"), window / windowFloor);
    }
  }
}

// The window and the whole call of a host's loads against their floors,
// all in one host process, its standard output on `out`.
void Window(benchmark::State &state, const Target *out, int mask) {
  const std::string group = "window/" + (mask == 15 ? std::string(out->Id()) : "mask" + std::to_string(mask));
  Windows(state, group, {"times", std::to_string(kWindowRepetitions / kHostProcesses), std::to_string(mask)}, out);
}

// The window with a stdout reader stalled from the window's start until the
// decode switch, against the window on /dev/null, in one host process (its
// "floor" is the /dev/null window).
void StalledWindow(benchmark::State &state, const Target *devNull, int readerCpu) {
  Windows(state, "window/stalled",
          {"stalled", std::to_string(kWindowRepetitions / kHostProcesses), std::to_string(readerCpu)}, devNull);
}

// The first dce_key_init of fresh host processes, against a warm call of
// the same process, timed alike.
void FirstCall(benchmark::State &state, const Target *out) {
  for (auto _ : state) {
    std::vector<std::string> lines;
    if (!RunHost({"first"}, *out, &lines) || lines.size() != 1) return state.SkipWithError("load_host failed");
    double window = 0, call = 0, warmWindow = 0, warmCall = 0;
    if (std::sscanf(lines[0].c_str(), "%lf %lf %lf %lf", &window, &call, &warmWindow, &warmCall) != 4) {
      return state.SkipWithError(("load_host wrote " + lines[0]).c_str());
    }
    RunFigures run;
    run.Add("first/window", window / 1000);
    run.Add("first/call", call / 1000);
    run.Add("first/warmwindow", warmWindow / 1000);
    run.Add("first/warmcall", warmCall / 1000);
    run.Add(Ratio("first", "window", "warmwindow"), window / warmWindow);
    run.Add(Ratio("first", "call", "warmcall"), call / warmCall);
  }
}

// The config.ini sizes of the warm calls (0: the sample, about 1 KB; the
// others are the sample padded with comment lines) and the most each call
// may take against the sample's.
constexpr struct {
  std::size_t bytes;
  const char *id, *name;
  double most;
} kConfigSizes[] = {{0, "sample", "1 KB sample", 1}, {256 << 10, "256k", "256 KiB", 3}, {1 << 20, "1m", "1 MiB", 6}};

// Warm calls with a config.ini of each size, in host processes of their own.
void ConfigSizes(benchmark::State &state, const Target *out) {
  std::vector<std::string> args = {"configs", std::to_string(kConfigRepetitions / kHostProcesses)};
  for (const auto &size : kConfigSizes) args.push_back(std::to_string(size.bytes));
  for (auto _ : state) {
    std::vector<std::string> lines;
    if (!RunHost(args, *out, &lines)) return state.SkipWithError("load_host failed");
    RunFigures run;
    for (const std::string &line : lines) {
      std::istringstream in(line);
      std::string word;
      std::vector<double> ns(std::size(kConfigSizes)), faults(std::size(kConfigSizes));
      in >> word;
      for (std::size_t i = 0; i < ns.size(); ++i) in >> ns[i] >> faults[i];
      if (word != "configs" || !in) return state.SkipWithError(("load_host wrote " + line).c_str());
      for (std::size_t i = 0; i < ns.size(); ++i) {
        const std::string g = std::string("config/") + kConfigSizes[i].id;
        run.Add(g + "/call", ns[i] / 1000);
        run.Add(g + "/faults", faults[i]);
        run.Add(Ratio(g, "call", "sample"), ns[i] / ns[0]);
      }
    }
  }
}

// Repetitions are collected in g_figures; Google Benchmark's own per-run
// summary (the time of a whole repetition) says nothing of interest.
class Quiet : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context &) override { return true; }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.error_occurred) g_failed = true;
      if (run.error_occurred)
        std::fprintf(stderr, "bench: %s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
    }
  }
};

// The median of all repetitions, its interval widened to the runs' medians.
bench::Interval Of(const std::string &name) {
  auto found = g_figures.find(name);
  if (found == g_figures.end()) return bench::Interval();
  bench::Interval r = bench::MedianInterval(found->second);
  for (double runMedian : g_runMedians[name]) {
    r.low = std::min(r.low, runMedian);
    r.high = std::max(r.high, runMedian);
  }
  return r;
}

// "2203 ±0.4%", or blanks for a figure that was filtered out.
std::string Cell(const std::string &name, const char *format) {
  bench::Interval f = Of(name);
  if (f.count == 0) return "-";
  char value[32], text[48];
  std::snprintf(value, sizeof value, format, f.median);
  std::snprintf(text, sizeof text, "%s ±%.1f%%", value, f.HalfWidth() * 100);
  return text;
}

// A goal line; a goal missed gives `why`. One that could not be measured
// is missed too, and says so.
void Goal(const std::string &what, const std::string &ratio, double limit, bool atMost, const std::string &why) {
  bench::Interval r = Of(ratio);
  if (r.count == 0) {
    std::printf(
        "  %-46s not measured  MISSED: no repetition gave it (its benchmark failed, see above, or was not run)\n",
        what.c_str());
    g_failed = true;
    return;
  }
  bool met = atMost ? r.median <= limit : r.median >= limit;
  std::printf("  %-46s %5.2f [%4.2f, %4.2f]  %s %.2f  %s%s\n", what.c_str(), r.median, r.low, r.high,
              atMost ? "<=" : ">=", limit, met ? "met" : ("MISSED: " + why).c_str(),
              r.HalfWidth() > kWidestInterval ? " (interval wider than ±2%)" : "");
}

void Report(const std::string &what, const std::string &ratio) {
  bench::Interval r = Of(ratio);
  if (r.count == 0) return;
  std::printf("  %-46s %5.2f [%4.2f, %4.2f]  (report)\n", what.c_str(), r.median, r.low, r.high);
}

double Median(const std::string &name) { return Of(name).median; }

std::string Text(const char *format, double a, double b, double c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

void PrintTable(const std::string &machine) {
  std::printf("machine: %s\n", machine.c_str());
  std::printf("placement: %s\n", g_placement.c_str());
  std::printf(
      "figures: median ± the larger half of an interval that covers its 95%% confidence interval and\n"
      "the medians of the separate runs (processes) that gave it\n\n");
  std::printf("per line, ns (%d repetitions of %d lines, in %d runs)\n", kLineRepetitions, kLinesPerBlock, kLineRuns);
  std::printf("  %-10s %-12s %-12s %-12s %-12s %-12s %-12s %s\n", "stdout on", "ours", "floor", "spdlog _mt",
              "spdlog _st", "spdlog best", "spdlog 2fd", "two-pass");
  for (Kind kind : kLineKinds) {
    std::string g = std::string("line/") + Target::Id(kind) + "/";
    std::printf("  %-10s %-12s %-12s %-12s %-12s %-12s %-12s %s\n", Target::Name(kind),
                Cell(g + "ours", "%.0f").c_str(), Cell(g + "floor", "%.0f").c_str(),
                Cell(g + "spdlog-mt", "%.0f").c_str(), Cell(g + "spdlog-st", "%.0f").c_str(),
                Cell(g + "spdlog-best", "%.0f").c_str(), Cell(g + "spdlog-2fd", "%.0f").c_str(),
                Cell(g + "two-pass", "%.0f").c_str());
  }
  std::printf(
      "  (spdlog _mt, _st: the distribution's shared build, its run-time pattern with five date and\n"
      "  time flags; best: header-only spdlog and fmt at -O3, the stamp cached once a second by a\n"
      "  custom flag, the message by FMT_COMPILE, its own _st sinks; 2fd: the same into a custom\n"
      "  base_sink<null_mutex> that formats once and makes two write(2))\n");

  const std::string devNull = std::string("window/") + Target::Id(Target::kDevNull);
  std::printf(
      "\na host's call (load_host: dlopen of libdce_key.so.1, simulated card), us (%d repetitions in %d processes)\n",
      kWindowRepetitions, kHostProcesses);
  std::printf(
      "  mask 15: %zu lines in a call, %zu of them in its decode-off window; %zu system calls in a call,\n"
      "  all replayed by its floor\n",
      g_callLines[devNull], g_windowLines[devNull], g_systemCalls[devNull]);
  std::printf("  %-30s %-13s %-13s %-13s %s\n", "stdout on", "window", "its floor", "whole call", "its floor");
  for (Kind kind : kWindowKinds) {
    std::string g = std::string("window/") + Target::Id(kind);
    std::printf("  %-30s %-13s %-13s %-13s %s\n", Target::Name(kind), Cell(g + "/window", "%.1f").c_str(),
                Cell(g + "/floor", "%.1f").c_str(), Cell(g + "/call", "%.1f").c_str(),
                Cell(g + "/callfloor", "%.1f").c_str());
  }
  std::printf("  %-30s %-13s %-13s %-13s %s\n", "a pipe, its reader stalled",
              Cell("window/stalled/window", "%.1f").c_str(), "(see below)", Cell("window/stalled/call", "%.1f").c_str(),
              "");
  std::printf("  %-30s %-13s %-13s %-13s %s\n", "/dev/null, mask 1 (no lines)", "(no lines)", "",
              Cell("window/mask1/call", "%.1f").c_str(), Cell("window/mask1/callfloor", "%.1f").c_str());
  std::printf("  %-30s %-13s %-13s %s\n", "/dev/null, a process's first", Cell("first/window", "%.1f").c_str(), "",
              Cell("first/call", "%.1f").c_str());
  std::printf("  %-30s %-13s %-13s %s\n", "/dev/null, the same's warm one", Cell("first/warmwindow", "%.1f").c_str(),
              "", Cell("first/warmcall", "%.1f").c_str());
  for (const auto &[group, skipped] : g_skipped) {
    std::printf("  (%s: %d repetitions not timed, their writes not the recorded call's: stdout held lines back)\n",
                group.c_str(), skipped);
  }
  std::printf(
      "  (the window: timed from load_host's own write(2), between the lines that follow the 900=0\n"
      "  and the 900=1 stores; the floor: the call's system calls replayed; the first call: one in\n"
      "  each of %d fresh host processes, every write stamped, as in the warm call that process\n"
      "  makes after ten more)\n",
      kFreshProcesses);

  std::printf("\nwarm calls by config.ini size, /dev/null (%d repetitions in %d processes)\n", kConfigRepetitions,
              kHostProcesses);
  std::printf("  %-14s %-16s %s\n", "config.ini", "whole call, us", "page faults a call");
  for (const auto &size : kConfigSizes) {
    const std::string g = std::string("config/") + size.id;
    std::printf("  %-14s %-16s %.0f\n", size.name, Cell(g + "/call", "%.1f").c_str(), Median(g + "/faults"));
  }
  std::printf(
      "  (the sample, and the sample padded with comment lines; each timed call follows an\n"
      "  untimed one with the same file)\n");

  std::printf("\nwhere a call's time goes, us (medians of the same repetitions)\n");
  std::printf("  %-30s %-13s %-24s %s\n", "stdout on", "whole call", "its system calls", "the rest");
  for (Kind kind : kWindowKinds) {
    std::string g = std::string("window/") + Target::Id(kind);
    double call = Median(g + "/call"), floor = Median(g + "/callfloor");
    std::printf("  %-30s %-13.1f %-24s %.1f\n", Target::Name(kind), call,
                Text("%.1f (%.0f%%)", floor, call > 0 ? floor / call * 100 : 0).c_str(), call - floor);
  }

  std::printf(
      "\ngoals: ratios within each repetition, median [an interval that covers its 95%% confidence\n"
      "interval and the medians of its runs]\n");
  auto perLine = [](Kind kind, const char *what) {
    return std::string("per line, ") + Target::Name(kind) + ": " + what;
  };
  for (Kind kind : kLineKinds) {
    std::string g = std::string("line/") + Target::Id(kind);
    Goal(perLine(kind, "ours / floor"), Ratio(g, "ours", "floor"), 1.10, true,
         Text("ours costs %.0f ns a line above its two writes (%.0f ns)", Median(g + "/ours") - Median(g + "/floor"),
              Median(g + "/floor")));
  }
  // Against spdlog the goal is on instructions above the floor (see the
  // counts below): above the floor a line's time is a difference of two
  // near-equal times, which the machine's noise swamps.
  for (Kind kind : kLineKinds) {
    std::string g = std::string("line/") + Target::Id(kind);
    Report(perLine(kind, "above the writes, ours / spdlog 2fd"), Ratio(g, "ours-above", "spdlog-2fd-above"));
    Report(perLine(kind, "spdlog _mt,_st faster / ours"), Ratio(g, "spdlog", "ours"));
    Report(perLine(kind, "spdlog best / ours"), Ratio(g, "spdlog-best", "ours"));
    Report(perLine(kind, "spdlog 2fd / ours"), Ratio(g, "spdlog-2fd", "ours"));
  }
  for (Kind kind : kWindowKinds) {
    std::string g = std::string("window/") + Target::Id(kind);
    std::size_t lines = std::max<std::size_t>(g_windowLines[g], 1);
    double extra = Median(g + "/window") - Median(g + "/floor");
    Goal(std::string("window, ") + Target::Name(kind) + ": window / its floor", Ratio(g, "window", "floor"), 1.10, true,
         Text("%.1f us above its floor, %.0f ns a line; a line alone costs %.0f ns above its two writes "
              "(per line, /dev/null)",
              extra, extra * 1000 / static_cast<double>(lines),
              Median("line/devnull/ours") - Median("line/devnull/floor")));
  }
  Goal("window, stalled reader / on /dev/null", Ratio("window/stalled", "window", "floor"), 1.10, true,
       Text("the window lasted %.1f us with the reader stalled, %.1f us on /dev/null in the same repetitions",
            Median("window/stalled/window"), Median("window/stalled/floor")));
  Goal("whole call, /dev/null: call / its system calls", Ratio(devNull, "call", "callfloor"), 1.15, true,
       Text("%.1f us above its %.0f system calls: the call's own work, the configuration stage's reading and "
            "checking of every setting and the lines' formatting (see the instruction counts below)",
            Median(devNull + "/call") - Median(devNull + "/callfloor"), static_cast<double>(g_systemCalls[devNull])));
  for (Kind kind : {Target::kFile, Target::kPipe}) {
    std::string g = std::string("window/") + Target::Id(kind);
    Report(std::string("whole call, ") + Target::Name(kind) + ": call / its system calls",
           Ratio(g, "call", "callfloor"));
  }
  Goal("first call of a process: window / warm window", Ratio("first", "window", "warmwindow"), 1.15, true,
       Text("the first call's window is %.1f us, a warm call's %.1f us: the first lines' pages and caches",
            Median("first/window"), Median("first/warmwindow")));
  Report("first call of a process: call / warm call", Ratio("first", "call", "warmcall"));
  for (const auto &size : kConfigSizes) {
    if (size.bytes == 0) continue;
    const std::string g = std::string("config/") + size.id;
    Goal(std::string("warm call, config.ini ") + size.name + " / 1 KB sample", Ratio(g, "call", "sample"), size.most,
         true,
         Text("%.1f us against %.1f us, %.0f page faults a call", Median(g + "/call"), Median("config/sample/call"),
              Median(g + "/faults")));
  }
  bench::Interval twoPass = Of(Ratio("line/devnull", "two-pass", "floor"));
  if (twoPass.count > 0) {
    std::printf("  %-46s %5.2f [%4.2f, %4.2f]  (reference)\n", "per line, /dev/null: two-pass stdio / floor",
                twoPass.median, twoPass.low, twoPass.high);
  }
}

// Pins this process, and so the load_host processes it starts, to one CPU
// and returns another for the pipe's reader (-1 when there is no other).
int Place() {
  cpu_set_t cpus;
  int host = -1, reader = -1;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE && reader < 0; ++cpu) {
      if (!CPU_ISSET(cpu, &cpus)) continue;
      if (host < 0) {
        host = cpu;
      } else {
        reader = cpu;
      }
    }
  }
  if (host >= 0) {
    CPU_ZERO(&cpus);
    CPU_SET(host, &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) host = -1;
  }
  g_placement = host >= 0 ? "the host pinned to CPU " + std::to_string(host) : std::string("the host unpinned");
  return reader;
}

}  // namespace

int main(int argc, char **argv) {
  // Log files go to the working directory, on a local disk (make bench runs
  // in build-bench/run).
  if (argc == 4 && std::string(argv[1]) == "--line-run") {
    return LineRun(std::string(argv[2]) == Target::Id(Target::kFile) ? Target::kFile : Target::kDevNull,
                   std::atoi(argv[3]));
  }
  if (argc == 4 && std::string(argv[1]) == "--count-lines") return CountLines(argv[2], std::atol(argv[3]));
  const std::string machine = bench::DescribeMachine(".");
  int console = dup(STDOUT_FILENO);
  const int readerCpu = Place();
  {
    // By Kind.
    Target targets[] = {{Target::kDevNull, "."}, {Target::kFile, "."}, {Target::kPipe, ".", readerCpu}};
    Target *devNull = &targets[Target::kDevNull];
    devNull->Attach();
    for (Kind kind : kLineKinds) {
      benchmark::RegisterBenchmark((std::string("line/") + Target::Id(kind)).c_str(), Lines, &targets[kind])
          ->Iterations(kLineRuns);
    }
    for (Kind kind : kWindowKinds) {
      benchmark::RegisterBenchmark((std::string("window/") + Target::Id(kind)).c_str(), Window, &targets[kind], 15)
          ->Iterations(kHostProcesses);
    }
    benchmark::RegisterBenchmark("window/stalled", StalledWindow, devNull, readerCpu)->Iterations(kHostProcesses);
    benchmark::RegisterBenchmark("window/mask1", Window, devNull, 1)->Iterations(kHostProcesses);
    benchmark::RegisterBenchmark("first-call", FirstCall, devNull)->Iterations(kFreshProcesses);
    benchmark::RegisterBenchmark("config-sizes", ConfigSizes, devNull)->Iterations(kHostProcesses);

    benchmark::Initialize(&argc, argv);
    Quiet quiet;
    benchmark::RunSpecifiedBenchmarks(&quiet);
    dup2(console, STDOUT_FILENO);
    g_placement += "; the pipe's reader: " + targets[Target::kPipe].FinishReader();
  }
  PrintTable(machine);
  if (g_failed) std::fprintf(stderr, "bench: a figure could not be measured (above)\n");
  return g_failed ? 1 : 0;
}
