// make bench: the logger per line against the floor and spdlog, alone and
// with 8 threads, and the decode-off window of a whole load.
//
// All variants run in one process with their repetitions shuffled together,
// so the machine's drift hits all of them alike. A ratio pairs each
// repetition of one variant with the repetition of the other that ran
// nearest to it in time; the table gives the median of those ratios, with
// min and max. The window is compared with its own floor, timed right
// after it in the same repetition.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/decode_window.h"
#include "bench/line_writers.h"
#include "host/private_tmp.h"
#include "public/log/stdout_writer.h"

namespace {

constexpr int kRepetitions = 30;
constexpr int kLinesPerRepetition = 20000;
constexpr int kLoadsPerRepetition = 300;

int g_devNull = -1, g_regularFile = -1;
std::map<std::string, std::unique_ptr<bench::LineWriter>> g_writers;

// When each repetition ran: the order of repetition starts, by benchmark.
int g_clock = 0;
std::map<std::string, std::vector<int>> g_startOrder;

void Started(const std::string &name) { g_startOrder[name].push_back(g_clock++); }

void Line(benchmark::State &state, std::string name, bench::LineWriter *writer, int target) {
  if (state.thread_index() == 0) {
    Started(name);
    dup2(target, STDOUT_FILENO);
    writer->Reset();
    if (target == g_regularFile && ftruncate(target, 0) != 0) state.SkipWithError("truncate");
  }
  uint32_t value = 16801288;
  // Inside dce_key_init every line runs under the call's one SigpipeShield;
  // each benchmark thread holds one likewise (the floor and spdlog too).
  Quor_R12::SigpipeShield shield;
  for (auto _ : state) writer->Write(920, value++);
  state.SetItemsProcessed(state.iterations());
}

// The window's floor: the same number of lines at the floor's cost, timed
// right after each window, by benchmark name, one figure per repetition.
std::size_t g_windowLines = 0;
std::map<std::string, std::vector<double>> g_windowFloorNs;

void Load(benchmark::State &state, std::string name, int mask, bool windowOnly) {
  using Clock = std::chrono::steady_clock;
  Started(name);
  dup2(g_devNull, STDOUT_FILENO);
  bench::PrepareLoad(mask);
  g_writers["ours"]->Reset();
  bench::LineWriter *floor = g_writers["floor"].get();
  double floorSeconds = 0;
  for (auto _ : state) {
    if (!windowOnly) {
      bench::RunLoad();
      continue;
    }
    state.SetIterationTime(bench::MeasureWindow());
    Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < g_windowLines; ++i) floor->Write(920, static_cast<uint32_t>(i));
    floorSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (windowOnly) g_windowFloorNs[name].push_back(floorSeconds * 1e9 / static_cast<double>(state.iterations()));
}

struct Sample {
  double ns;         // per iteration
  double perSecond;  // items per second, all threads together
};

// Every repetition's result, by benchmark name, in the order they ran.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context &) override { return true; }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto items = run.counters.find("items_per_second");
      samples[run.run_name.function_name].push_back(
          {run.GetAdjustedRealTime(), items == run.counters.end() ? 0.0 : double(items->second)});
    }
  }
  std::map<std::string, std::vector<Sample>> samples;
};

struct Spread {
  double median = 0, min = 0, max = 0;
};

Spread Of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// a/b for each repetition of `a` and the repetition of `b` nearest in time;
// `perSecond` compares rates, otherwise times.
Spread Ratio(const Collector &c, const std::string &a, const std::string &b, bool perSecond = false) {
  if (c.samples.count(a) == 0 || c.samples.count(b) == 0) return {};  // filtered out
  const auto &x = c.samples.at(a), &y = c.samples.at(b);
  const auto &xAt = g_startOrder.at(a), &yAt = g_startOrder.at(b);
  std::vector<double> ratios;
  for (std::size_t i = 0; i < x.size() && i < xAt.size(); ++i) {
    std::size_t nearest = 0;
    for (std::size_t j = 1; j < y.size() && j < yAt.size(); ++j) {
      if (std::abs(yAt[j] - xAt[i]) < std::abs(yAt[nearest] - xAt[i])) nearest = j;
    }
    ratios.push_back(perSecond ? x[i].perSecond / y[nearest].perSecond : x[i].ns / y[nearest].ns);
  }
  return Of(ratios);
}

// Each repetition's window over the floor of its own lines.
Spread WindowRatio(const Collector &c, const std::string &name) {
  if (c.samples.count(name) == 0) return {};  // filtered out
  const auto &windows = c.samples.at(name);
  const auto &floors = g_windowFloorNs[name];
  std::vector<double> ratios;
  for (std::size_t i = 0; i < windows.size() && i < floors.size(); ++i) ratios.push_back(windows[i].ns / floors[i]);
  return Of(ratios);
}

double Median(const Collector &c, const std::string &name, bool perSecond = false) {
  std::vector<double> v;
  if (c.samples.count(name) == 0) return 0;  // filtered out
  for (const Sample &s : c.samples.at(name)) v.push_back(perSecond ? s.perSecond : s.ns);
  return Of(v).median;
}

void Goal(const char *what, Spread r, double limit, bool atMost) {
  bool met = atMost ? r.median <= limit : r.median >= limit;
  std::printf("  %-52s %5.2f  [%4.2f, %4.2f]  %s %.2f  %s\n", what, r.median, r.min, r.max, atMost ? "<=" : ">=",
              limit, met ? "met" : "MISSED");
}

void PrintTable(const Collector &c, std::size_t windowLines) {
  std::printf("\nper line, 1 thread (ns)     ours  floor  spdlog  two-pass stdio\n");
  for (const char *t : {"devnull", "file"}) {
    std::string p = std::string("line/") + t + "/";
    std::printf("  stdout on %-8s       %6.0f %6.0f %7.0f %9.0f\n", t, Median(c, p + "ours"), Median(c, p + "floor"),
                Median(c, p + "spdlog"), Median(c, p + "two-pass"));
  }
  std::printf("8 threads (lines/s, total)   ours %.0f  floor %.0f  spdlog %.0f\n",
              Median(c, "threads8/ours", true), Median(c, "threads8/floor", true),
              Median(c, "threads8/spdlog", true));
  std::printf("decode-off window (us)       mask 15: %.1f (%zu lines; their floor %.1f)  mask 1: %.2f\n",
              Median(c, "window/mask15") / 1000, windowLines, Of(g_windowFloorNs["window/mask15"]).median / 1000,
              Median(c, "window/mask1") / 1000);
  std::printf("whole load (us)              mask 15: %.1f  mask 1: %.1f\n", Median(c, "load/mask15") / 1000,
              Median(c, "load/mask1") / 1000);

  std::printf("\nratios: median [min, max] over %d repetitions\n", kRepetitions);
  Goal("ours / floor, stdout on /dev/null", Ratio(c, "line/devnull/ours", "line/devnull/floor"), 1.20, true);
  Goal("ours / floor, stdout on a file", Ratio(c, "line/file/ours", "line/file/floor"), 1.15, true);
  Goal("spdlog / ours, stdout on /dev/null", Ratio(c, "line/devnull/spdlog", "line/devnull/ours"), 1.25, false);
  Goal("spdlog / ours, stdout on a file", Ratio(c, "line/file/spdlog", "line/file/ours"), 1.25, false);
  Goal("8 threads, lines per second: ours / spdlog", Ratio(c, "threads8/ours", "threads8/spdlog", true), 1.4, false);
  Goal("8 threads, lines per second: ours / floor", Ratio(c, "threads8/ours", "threads8/floor", true), 0.85, false);
  Goal("window at mask 15 / its floor", WindowRatio(c, "window/mask15"), 1.15, true);
  Spread twoPass = Ratio(c, "line/devnull/two-pass", "line/devnull/floor");
  std::printf("  %-52s %5.2f  [%4.2f, %4.2f]  (reference)\n", "two-pass stdio / floor, stdout on /dev/null",
              twoPass.median, twoPass.min, twoPass.max);
}

}  // namespace

int main(int argc, char **argv) {
  std::string why;
  if (!host::EnterPrivateTmp(&why)) {
    std::fprintf(stderr, "bench: the load benchmarks need a private /tmp: %s\n", why.c_str());
    return 2;
  }
  // Log files go to the working directory, on a local disk (make bench
  // runs in build-bench/run).
  int console = dup(STDOUT_FILENO);
  g_devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  g_regularFile = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  g_writers["ours"] = bench::MakeOurLogger(".");
  g_writers["floor"] = bench::MakeFloor(".");
  g_writers["spdlog"] = bench::MakeSpdlog(".");
  g_writers["two-pass"] = bench::MakeTwoPassStdio(".");

  dup2(g_devNull, STDOUT_FILENO);
  bench::PrepareLoad(15);
  g_windowLines = bench::LinesInWindow("window-lines.txt");
  dup2(console, STDOUT_FILENO);

  for (const auto &[target, fd] : {std::pair<std::string, int>{"devnull", g_devNull}, {"file", g_regularFile}}) {
    for (auto &[variant, writer] : g_writers) {
      std::string name = "line/" + target + "/" + variant;
      benchmark::RegisterBenchmark(name.c_str(), Line, name, writer.get(), fd)->Iterations(kLinesPerRepetition);
    }
  }
  for (const char *variant : {"ours", "floor", "spdlog"}) {
    std::string name = std::string("threads8/") + variant;
    benchmark::RegisterBenchmark(name.c_str(), Line, name, g_writers[variant].get(), g_devNull)
        ->Threads(8)
        ->UseRealTime()
        ->Iterations(kLinesPerRepetition / 8);
  }
  for (int mask : {15, 1}) {
    std::string window = "window/mask" + std::to_string(mask), load = "load/mask" + std::to_string(mask);
    benchmark::RegisterBenchmark(window.c_str(), Load, window, mask, true)
        ->UseManualTime()
        ->Iterations(kLoadsPerRepetition);
    benchmark::RegisterBenchmark(load.c_str(), Load, load, mask, false)->Iterations(kLoadsPerRepetition);
  }

  std::vector<char *> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=" + std::to_string(kRepetitions);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions.data(), interleave.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  dup2(console, STDOUT_FILENO);
  PrintTable(collector, g_windowLines);
  return 0;
}
