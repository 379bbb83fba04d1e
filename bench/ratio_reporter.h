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
  // "<measured> 1.23x the raw floor (goal <= 2.0x)", when both ran.
  void printRatio(const char* measured, const char* floor, double goal) {
    if (!times.count(measured) || !times.count(floor)) return;
    const double r = times[measured] / times[floor];
    std::printf("%-28s %.2fx the raw floor (goal <= %.1fx)\n", measured, r, goal);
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
