#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "core/app_config.h"

namespace corvanta::bench {

// Folders the fixtures make for the whole run (files of many thousand orders); removed once
// the benchmarks are done, whether or not their fixtures are ever freed.
inline QStringList& scratchFolders() {
  static QStringList folders;
  return folders;
}

// A new empty folder that lives until the end of the run.
inline QString scratchFolder() {
  QTemporaryDir dir;
  dir.setAutoRemove(false);
  scratchFolders() << dir.path();
  return dir.path();
}

// A fixture's folder for the whole run, for fixtures made once and never freed.
struct ScratchDir {
  QString folder = scratchFolder();
  const QString& path() const { return folder; }
};

// Before the application object: screens draw offscreen, nothing prints to the machine's
// printers, and a till that names no server talks to a closed port of this machine, never to
// the built-in server or to one the shell names.
inline void prepareBenchmarkProcess() {
  if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QStringLiteral("offscreen")))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("CORVANTA_NO_SPOOLER", "true");
  qunsetenv("CORVANTA_BASE_URL");
  AppConfig::setProcessDefaultBaseUrl(QStringLiteral("http://127.0.0.1:9"));
}

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  // Each run's counters, as "run#counter".
  std::map<std::string, double> counters;
  // Runs that stopped with an error, under the same names: they have no time.
  std::set<std::string> failed;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Also as "Name/2_median" for "Name/2/iterations:200/repeats:7_median".
    static const std::regex counts("/(repeats|iterations):[0-9]+");
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const std::string bare = std::regex_replace(name, counts, "");
      for (const std::string& key : {name, bare, _withoutTimeKind(name), _withoutTimeKind(bare)}) {
        if (run.error_occurred) {
          failed.insert(key);
          times.erase(key);
        } else if (!failed.count(key)) {
          times[key] = run.GetAdjustedRealTime();
          for (const auto& [counter, value] : run.counters) counters[key + "#" + counter] = value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // "layer  2.10x the raw floor (goal <= 3.0x)", when both ran; the medians when the runs were
  // repeated (--benchmark_repetitions), which steadies the figure on a busy machine. A ratio past
  // its goal says so (kOverGoal). `against` names what `raw` is.
  void printRatio(const std::string& layer, const std::string& raw, double goal,
                  const char* against = "the raw floor") const {
    if (failedRun(layer) || failedRun(raw)) {
      std::printf("%-40s not measured: a run failed\n", layer.c_str());
      return;
    }
    const auto a = timeOf(layer), b = timeOf(raw);
    if (!a || !b || *b <= 0) return;
    std::printf("%-40s %.2fx %s (goal <= %.1fx)%s\n", layer.c_str(), *a / *b, against, goal,
                *a / *b > goal ? kOverGoal : "");
  }
  // "name  331.0 us per change (goal < 1000)", in the benchmark's own unit.
  void printTime(const std::string& name, const char* what, double goal) const {
    if (failedRun(name)) {
      std::printf("%-40s not measured: a run failed\n", name.c_str());
      return;
    }
    const auto t = timeOf(name);
    if (!t) return;
    std::printf("%-40s %.1f %s (goal < %.0f)%s\n", name.c_str(), *t, what, goal,
                *t >= goal ? kOverGoal : "");
  }
  // A counter of the run (its median when repeated), against a goal it must stay under.
  void printCounter(const std::string& name, const std::string& counter, const char* what,
                    double goal) const {
    if (failedRun(name)) {
      std::printf("%-40s not measured: a run failed\n", name.c_str());
      return;
    }
    const std::string bare = _withoutTimeKind(name);
    std::optional<double> value;
    for (const std::string& key : {bare + "_median", bare}) {
      if (const auto it = counters.find(key + "#" + counter); it != counters.end()) {
        value = it->second;
        break;
      }
    }
    if (!value) return;
    std::printf("%-40s %.1f %s (goal < %.0f)%s\n", name.c_str(), *value, what, goal,
                *value >= goal ? kOverGoal : "");
  }
  // What a line past its goal ends with: the mark bench/check_stray_trigger looks for.
  static constexpr const char* kOverGoal = "  OVER THE GOAL";
  // The median when the runs were repeated, else the one run; a run with a fixed count carries
  // it in its name ("BM_Pull_EndToEnd/iterations:5"), a run timed by hand or by the wall clock
  // its kind ("BM_X/manual_time"), which may be named or left out. Nothing for a failed run.
  std::optional<double> timeOf(const std::string& name) const {
    if (failedRun(name)) return std::nullopt;
    const std::string bare = _withoutTimeKind(name);
    if (const auto median = times.find(bare + "_median"); median != times.end())
      return median->second;
    if (const auto one = times.find(bare); one != times.end()) return one->second;
    for (const auto& [run, time] : times) {
      if (run.rfind(bare + "/", 0) == 0 && run.find("_median") == std::string::npos &&
          run.find("_mean") == std::string::npos && run.find("_stddev") == std::string::npos &&
          run.find("_cv") == std::string::npos)
        return time;
    }
    return std::nullopt;
  }
  // Whether a run of that name stopped with an error.
  bool failedRun(const std::string& name) const {
    const std::string bare = _withoutTimeKind(name);
    for (const std::string& key : failed) {
      if (key == bare || key == bare + "_median" || key.rfind(bare + "/", 0) == 0) return true;
    }
    return false;
  }
  bool anyFailed() const { return !failed.empty(); }

 private:
  // "BM_X/manual_time_median" and "BM_X/real_time" as "BM_X_median" and "BM_X".
  static std::string _withoutTimeKind(const std::string& name) {
    static const std::regex kind("/(manual_time|real_time)");
    return std::regex_replace(name, kind, "");
  }
};

// Runs the benchmarks inside an application object (sockets and the database need its event
// loop; screens need a QApplication), then lets `report` print what it compares; `report` may
// answer the exit status. A run that failed makes it non-zero.
template <class Application = QCoreApplication, class Report>
int runBenchmarks(int argc, char** argv, const Report& report) {
  prepareBenchmarkProcess();
  int status = 0;
  {
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if constexpr (std::is_void_v<std::invoke_result_t<const Report&, const RatioReporter&>>) {
      report(reporter);
    } else {
      status = report(reporter);
    }
    if (reporter.anyFailed()) status = status ? status : 1;
    benchmark::Shutdown();
  }
  for (const QString& folder : scratchFolders()) QDir(folder).removeRecursively();
  return status;
}

}  // namespace corvanta::bench
