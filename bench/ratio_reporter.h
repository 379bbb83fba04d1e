#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace corvanta::bench {

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Also as "Name/2_median" for "Name/2/iterations:200/repeats:7_median".
    static const std::regex counts("/(repeats|iterations):[0-9]+");
    for (const Run& run : runs) {
      times[run.benchmark_name()] = run.GetAdjustedRealTime();
      times[std::regex_replace(run.benchmark_name(), counts, "")] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // "layer  2.10x the raw floor (goal <= 3.0x)", when both ran; the medians when the runs were
  // repeated (--benchmark_repetitions), which steadies the figure on a busy machine.
  void printRatio(const std::string& layer, const std::string& raw, double goal) const {
    const auto a = timeOf(layer), b = timeOf(raw);
    if (!a || !b || *b <= 0) return;
    std::printf("%-40s %.2fx the raw floor (goal <= %.1fx)\n", layer.c_str(), *a / *b, goal);
  }
  // "name  331.0 us per change (goal < 1000)", in the benchmark's own unit.
  void printTime(const std::string& name, const char* what, double goal) const {
    const auto t = timeOf(name);
    if (!t) return;
    std::printf("%-40s %.1f %s (goal < %.0f)\n", name.c_str(), *t, what, goal);
  }
  // The median when the runs were repeated, else the one run; a run with a fixed count carries
  // it in its name ("BM_Pull_EndToEnd/iterations:5").
  std::optional<double> timeOf(const std::string& name) const {
    if (const auto median = times.find(name + "_median"); median != times.end())
      return median->second;
    for (const auto& [run, time] : times) {
      if (run == name || run.rfind(name + "/", 0) == 0) return time;
    }
    return std::nullopt;
  }
};

// Runs the benchmarks inside an application object (sockets and the database need its event
// loop), then lets `report` print what it compares.
inline int runBenchmarks(int argc, char** argv, const std::function<void(const RatioReporter&)>& report) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace corvanta::bench
