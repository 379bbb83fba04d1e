#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvanta::bench {

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // "layer  2.10x the raw floor (goal <= 3.0x)", when both ran; the medians when the runs were
  // repeated (--benchmark_repetitions), which steadies the figure on a busy machine.
  void printRatio(const std::string& layer, const std::string& raw, double goal) {
    const double a = time(layer), b = time(raw);
    if (a <= 0 || b <= 0) return;
    std::printf("%-40s %.2fx the raw floor (goal <= %.1fx)\n", layer.c_str(), a / b, goal);
  }
  // "name  331.0 us per change (goal < 1000)", in the benchmark's own unit.
  void printTime(const std::string& name, const char* what, double goal) {
    const double t = time(name);
    if (t <= 0) return;
    std::printf("%-40s %.1f %s (goal < %.0f)\n", name.c_str(), t, what, goal);
  }

 private:
  double time(const std::string& name) const {
    const auto median = times.find(name + "_median");
    if (median != times.end()) return median->second;
    const auto single = times.find(name);
    return single == times.end() ? 0.0 : single->second;
  }
};

// Runs the benchmarks inside an application object (sockets and the database need its event
// loop), then lets `report` print what it compares.
inline int runBenchmarks(int argc, char** argv, const std::function<void(RatioReporter&)>& report) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace corvanta::bench
