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
  // `goal` 0: the goal is an absolute time, printed by the caller.
  void printRatio(const char* layer, const char* raw, double goal) {
    if (!times.count(layer) || !times.count(raw)) return;
    const double r = times[layer] / times[raw];
    if (goal > 0) {
      std::printf("%-28s %.2fx the raw floor (goal <= %.1fx)\n", layer, r, goal);
    } else {
      std::printf("%-28s %.2fx the raw floor\n", layer, r);
    }
  }
};

}  // namespace corvanta::bench
