// make bench: the logger per line against the floor and spdlog, 8 threads
// on the wall clock, the decode-off window of a load on three kinds of
// standard output against its floor, and the first call of a fresh process.
//
// Each benchmark iteration is one repetition, in which the variants that are
// compared run back to back, in an order rotated from one repetition to the
// next. Every ratio is formed within one repetition, so the machine's drift
// hits both of its sides alike. The table gives medians over the
// repetitions with their 95% confidence intervals.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/decode_window.h"
#include "bench/line_writers.h"
#include "bench/machine.h"
#include "bench/stats.h"
#include "bench/stdout_target.h"
#include "bench/thread_gang.h"
#include "sandbox/private_tmp.h"
#include "public/log/stdout_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Target = bench::StdoutTarget;
using Kind = Target::Kind;

// The standard outputs of the per-line and of the window benchmarks.
constexpr Kind kLineKinds[] = {Target::kDevNull, Target::kFile};
constexpr Kind kWindowKinds[] = {Target::kDevNull, Target::kFile, Target::kPipe};

constexpr int kLineRepetitions = 400;
constexpr int kLinesPerBlock = 1000;
constexpr int kThreads = 8;
constexpr int kThreadRepetitions = 300;
constexpr int kLinesPerThread = 2000;
constexpr int kWindowRepetitions = 2000;
constexpr int kFreshProcesses = 60;
constexpr double kWidestInterval = 0.02;  // an interval wider than ±2% is flagged

// Every repetition's figures, by name, e.g. "line/file/ours" (ns per line)
// or "line/file/ours:floor" (their ratio in that repetition).
std::map<std::string, std::vector<double>> g_figures;
std::map<std::string, std::unique_ptr<bench::LineWriter>> g_writers;
std::size_t g_windowLines = 0;  // lines logged with decoding off, at mask 15

std::string Ratio(const std::string &group, const std::string &a, const std::string &b) {
  return group + "/" + a + ":" + b;
}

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

void Lines(benchmark::State &state, const Target *out) {
  const std::string group = std::string("line/") + out->Id();
  const std::vector<std::string> variants = {"ours", "floor", "spdlog", "two-pass"};
  out->Attach();
  // Inside dce_key_init every line runs under the call's one SigpipeShield;
  // the benchmark holds one likewise, for every writer.
  Quor_R12::SigpipeShield shield;
  for (const std::string &v : variants) Block(v, *out);  // warm-up
  std::size_t repetition = 0;
  for (auto _ : state) {
    std::map<std::string, double> ns;
    for (const std::string &v : Rotated(variants, repetition++)) ns[v] = Block(v, *out);
    for (const auto &[v, x] : ns) g_figures[group + "/" + v].push_back(x);
    g_figures[Ratio(group, "ours", "floor")].push_back(ns["ours"] / ns["floor"]);
    g_figures[Ratio(group, "spdlog", "ours")].push_back(ns["spdlog"] / ns["ours"]);
    g_figures[Ratio(group, "two-pass", "floor")].push_back(ns["two-pass"] / ns["floor"]);
  }
}

void Threads(benchmark::State &state, const Target *out) {
  const std::vector<std::string> variants = {"ours", "floor", "spdlog"};
  out->Attach();
  bench::ThreadGang gang(kThreads);
  auto run = [&](const std::string &variant) {
    out->Reset();
    g_writers.at(variant)->Reset();
    return gang.LinesPerSecond(g_writers.at(variant).get(), kLinesPerThread);
  };
  for (const std::string &v : variants) run(v);  // warm-up
  std::size_t repetition = 0;
  for (auto _ : state) {
    std::map<std::string, double> rate;
    for (const std::string &v : Rotated(variants, repetition++)) rate[v] = run(v);
    for (const auto &[v, x] : rate) g_figures["threads/" + v].push_back(x);
    g_figures[Ratio("threads", "ours", "floor")].push_back(rate["ours"] / rate["floor"]);
    g_figures[Ratio("threads", "ours", "spdlog")].push_back(rate["ours"] / rate["spdlog"]);
  }
}

// The window of one load against its floor: the window's lines written by
// the floor, to the same standard output, in the same repetition.
void Window(benchmark::State &state, const Target *out, int mask) {
  const std::string group = "window/" + (mask == 15 ? std::string(out->Id()) : "mask" + std::to_string(mask));
  out->Attach();
  bench::PrepareLoad(mask);
  bench::LineWriter *floor = g_writers.at("floor").get();
  auto floorSeconds = [&] {
    Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < g_windowLines; ++i) floor->Write(920, static_cast<uint32_t>(i));
    return Seconds(Clock::now() - start);
  };
  bench::TimeLoad();  // warm-up
  floorSeconds();
  std::size_t repetition = 0;
  for (auto _ : state) {
    out->Reset();
    g_writers.at("ours")->Reset();
    floor->Reset();
    bench::LoadTimes load;
    double floorOnly = 0;
    if (repetition++ % 2 == 0) {
      load = bench::TimeLoad();
      floorOnly = floorSeconds();
    } else {
      floorOnly = floorSeconds();
      load = bench::TimeLoad();
    }
    g_figures[group + "/window"].push_back(load.window * 1e6);
    g_figures[group + "/call"].push_back(load.call * 1e6);
    if (mask != 15) continue;
    g_figures[group + "/floor"].push_back(floorOnly * 1e6);
    g_figures[Ratio(group, "window", "floor")].push_back(load.window / floorOnly);
  }
}

// The first dce_key_init of fresh processes (bench/first_call_probe).
void FirstCall(benchmark::State &state, const Target *out, std::string probe) {
  out->Attach();
  bench::PrepareLoad(15);
  for (auto _ : state) {
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0) return state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, result[1], 3);
    char fd[] = "3";
    char *argv[] = {probe.data(), fd, nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(result[1]);
    char text[64] = {};
    ssize_t n = spawned == 0 ? read(result[0], text, sizeof text - 1) : -1;
    close(result[0]);
    int status = 0;
    if (spawned == 0) waitpid(pid, &status, 0);
    double windowNs = 0, callNs = 0;
    if (n <= 0 || std::sscanf(text, "%lf %lf", &windowNs, &callNs) != 2 || status != 0) {
      return state.SkipWithError("first_call_probe failed");
    }
    g_figures["first/window"].push_back(windowNs / 1000);
    g_figures["first/call"].push_back(callNs / 1000);
  }
}

// Repetitions are collected in g_figures; Google Benchmark's own per-run
// summary (the time of a whole repetition) says nothing of interest.
class Quiet : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context &) override { return true; }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.error_occurred) std::fprintf(stderr, "bench: %s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
    }
  }
};

bench::Interval Of(const std::string &name) {
  auto found = g_figures.find(name);
  return found == g_figures.end() ? bench::Interval() : bench::MedianInterval(found->second);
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

void Goal(const std::string &what, const std::string &ratio, double limit, bool atMost) {
  bench::Interval r = Of(ratio);
  if (r.count == 0) return;  // filtered out
  bool met = atMost ? r.median <= limit : r.median >= limit;
  std::printf("  %-46s %5.2f [%4.2f, %4.2f]  %s %.2f  %s%s\n", what.c_str(), r.median, r.low, r.high, atMost ? "<=" : ">=",
              limit, met ? "met" : "MISSED", r.HalfWidth() > kWidestInterval ? " (interval wider than ±2%)" : "");
}

void PrintTable(const std::string &machine) {
  std::printf("machine: %s\n", machine.c_str());
  std::printf("figures: median ± the half-width of its 95%% confidence interval\n\n");
  std::printf("per line, 1 thread, ns (%d repetitions of %d lines)\n", kLineRepetitions, kLinesPerBlock);
  std::printf("  %-22s %-14s %-14s %-14s %s\n", "stdout on", "ours", "floor", "spdlog", "two-pass stdio");
  for (Kind kind : kLineKinds) {
    std::string g = std::string("line/") + Target::Id(kind) + "/";
    std::printf("  %-22s %-14s %-14s %-14s %s\n", Target::Name(kind), Cell(g + "ours", "%.0f").c_str(),
                Cell(g + "floor", "%.0f").c_str(), Cell(g + "spdlog", "%.0f").c_str(),
                Cell(g + "two-pass", "%.0f").c_str());
  }
  std::printf("\n%d threads, lines per second on the wall clock, stdout on /dev/null (%d repetitions of %d lines)\n",
              kThreads, kThreadRepetitions, kThreads * kLinesPerThread);
  std::printf("  ours %s   floor %s   spdlog %s\n", Cell("threads/ours", "%.0f").c_str(),
              Cell("threads/floor", "%.0f").c_str(), Cell("threads/spdlog", "%.0f").c_str());
  std::printf("\ndecode-off window at mask 15 (%zu lines), us (%d repetitions)\n", g_windowLines, kWindowRepetitions);
  std::printf("  %-22s %-14s %-14s %s\n", "stdout on", "window", "its floor", "whole call");
  for (Kind kind : kWindowKinds) {
    std::string g = std::string("window/") + Target::Id(kind) + "/";
    std::printf("  %-22s %-14s %-14s %s\n", Target::Name(kind), Cell(g + "window", "%.1f").c_str(),
                Cell(g + "floor", "%.1f").c_str(), Cell(g + "call", "%.1f").c_str());
  }
  std::printf("  %-22s %-14s %-14s %s\n", "/dev/null, mask 1", Cell("window/mask1/window", "%.2f").c_str(), "",
              Cell("window/mask1/call", "%.1f").c_str());
  std::printf("  %-22s %-14s %-14s %s\n", "/dev/null, first call", Cell("first/window", "%.1f").c_str(), "",
              Cell("first/call", "%.1f").c_str());
  std::printf("  (the first call: one in each of %d fresh processes)\n", kFreshProcesses);

  std::printf("\ngoals: ratios within each repetition, median [95%% confidence interval]\n");
  auto perLine = [](Kind kind, const char *what) { return std::string("per line, ") + Target::Name(kind) + ": " + what; };
  for (Kind kind : kLineKinds) {
    Goal(perLine(kind, "ours / floor"), Ratio(std::string("line/") + Target::Id(kind), "ours", "floor"), 1.10, true);
  }
  for (Kind kind : kLineKinds) {
    Goal(perLine(kind, "spdlog / ours"), Ratio(std::string("line/") + Target::Id(kind), "spdlog", "ours"), 1.30, false);
  }
  Goal("8 threads, wall clock: ours / floor", Ratio("threads", "ours", "floor"), 0.95, false);
  Goal("8 threads, wall clock: ours / spdlog", Ratio("threads", "ours", "spdlog"), 1.25, false);
  for (Kind kind : kWindowKinds) {
    Goal(std::string("window, ") + Target::Name(kind) + ": window / its floor",
         Ratio(std::string("window/") + Target::Id(kind), "window", "floor"), 1.12, true);
  }
  bench::Interval twoPass = Of(Ratio("line/devnull", "two-pass", "floor"));
  if (twoPass.count > 0) {
    std::printf("  %-46s %5.2f [%4.2f, %4.2f]  (reference)\n", "per line, /dev/null: two-pass stdio / floor",
                twoPass.median, twoPass.low, twoPass.high);
  }
}

std::string Beside(const char *program) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + program;
}

}  // namespace

int main(int argc, char **argv) {
  // Log files go to the working directory, on a local disk (make bench runs
  // in build-bench/run), which stays visible in the private /tmp.
  char cwd[4096];
  std::string why;
  if (getcwd(cwd, sizeof cwd) == nullptr || !sandbox::EnterPrivateTmp(&why, {cwd})) {
    std::fprintf(stderr, "bench: the load benchmarks need a private /tmp: %s\n", why.c_str());
    return 2;
  }
  const std::string machine = bench::DescribeMachine(".");
  int console = dup(STDOUT_FILENO);
  g_writers["ours"] = bench::MakeOurLogger(".");
  g_writers["floor"] = bench::MakeFloor(".");
  g_writers["spdlog"] = bench::MakeSpdlog(".");
  g_writers["two-pass"] = bench::MakeTwoPassStdio(".");
  {
    // By Kind.
    Target targets[] = {{Target::kDevNull, "."}, {Target::kFile, "."}, {Target::kPipe, "."}};
    Target *devNull = &targets[Target::kDevNull];
    devNull->Attach();
    bench::PrepareLoad(15);
    g_windowLines = bench::LinesInWindow("window-lines.txt");

    for (Kind kind : kLineKinds) {
      benchmark::RegisterBenchmark((std::string("line/") + Target::Id(kind)).c_str(), Lines, &targets[kind])
          ->Iterations(kLineRepetitions);
    }
    benchmark::RegisterBenchmark("threads", Threads, devNull)->Iterations(kThreadRepetitions);
    for (Kind kind : kWindowKinds) {
      benchmark::RegisterBenchmark((std::string("window/") + Target::Id(kind)).c_str(), Window, &targets[kind], 15)
          ->Iterations(kWindowRepetitions);
    }
    benchmark::RegisterBenchmark("window/mask1", Window, devNull, 1)->Iterations(kWindowRepetitions);
    benchmark::RegisterBenchmark("first-call", FirstCall, devNull, Beside("first_call_probe"))
        ->Iterations(kFreshProcesses);

    benchmark::Initialize(&argc, argv);
    Quiet quiet;
    benchmark::RunSpecifiedBenchmarks(&quiet);
    dup2(console, STDOUT_FILENO);
  }
  PrintTable(machine);
  return 0;
}
