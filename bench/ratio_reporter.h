#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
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
  // "<measured> 1.23x the raw floor (goal <= 2.0x)", when both ran; the medians when the runs
  // were repeated (--benchmark_repetitions), which steadies the figure on a busy machine.
  void printRatio(const std::string& measured, const std::string& floor, double goal) {
    const auto time = [this](const std::string& name) {
      const auto median = times.find(name + "_median");
      if (median != times.end()) return median->second;
      const auto single = times.find(name);
      return single == times.end() ? 0.0 : single->second;
    };
    if (time(measured) <= 0 || time(floor) <= 0) return;
    const double r = time(measured) / time(floor);
    std::printf("%-28s %.2fx the raw floor (goal <= %.1fx)\n", measured.c_str(), r, goal);
  }
};

}  // namespace corvanta::bench
