// Self-update: the SHA-256 of an installer from the page cache against a plain read of the same
// file (the floor: hashing cannot read less), and how much a 100 MB download grows the process
// (served by a separate process, so only the till's side counts).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "run_task.h"
#include "update/update_service.h"

using namespace corvanta;

namespace {

// Measures two costs of an update: hashing an installer, and the memory that a download adds to
// this process. fileOf() makes the test files in one temporary folder kept until the process ends,
// so the hash and the plain read work on the same 300 MiB. For the download, a child Python
// process serves a 100 MiB file, and the resident size before it is compared with the peak after
// it, both read from Linux's /proc.
constexpr qint64 kMiB = 1024 * 1024;

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

// A file of `mib` MiB of varied bytes, made once and read once so it sits in the page cache.
QString fileOf(int mib) {
  const QString path = folder().filePath(QStringLiteral("lumivo-%1.exe").arg(mib));
  // The size is part of the name, so an existing file already has the right length and is used as
  // it is.
  if (QFile::exists(path)) return path;
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  QByteArray chunk(kMiB, Qt::Uninitialized);
  for (int i = 0; i < mib; ++i) {
    for (qint64 j = 0; j < kMiB; j += 8) {
      // Unsigned arithmetic wraps on overflow, which is well defined. The term with i makes each
      // MiB differ from the others.
      const quint64 v = quint64(i) * 0x9E3779B97F4A7C15ull + quint64(j) * 0xBF58476D1CE4E5B9ull;
      std::memcpy(chunk.data() + j, &v, 8);
    }
    file.write(chunk);
  }
  file.close();
  // The digest is dropped; only the reading matters. close() comes first, so bytes still in
  // QFile's buffer are written before the file is read back by its path.
  UpdateService::_digestNow(path);
  return path;
}

void BM_Sha256_300MB(benchmark::State& state) {
  const QString path = fileOf(300);
  for (auto _ : state) {
    const std::optional<QString> digest = UpdateService::_digestNow(path);
    if (!digest) state.SkipWithError("the file could not be read");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * 300 * kMiB);
}
// Wall-clock time is used, and it adds the "/real_time" ending by which main looks the result up.
BENCHMARK(BM_Sha256_300MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRead_300MB(benchmark::State& state) {
  const QString path = fileOf(300);
  std::vector<char> buffer(kMiB);
  for (auto _ : state) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    qint64 total = 0;
    // read() gives 0 at the end of the file and -1 on an error, and both end the loop.
    for (qint64 n; (n = file.read(buffer.data(), kMiB)) > 0;) total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * 300 * kMiB);
}
BENCHMARK(BM_PlainRead_300MB)->Unit(benchmark::kMillisecond)->UseRealTime();

long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind from position 0 tests for a prefix. For "VmRSS:   5120 kB", stol skips the blanks,
    // stops at the unit and returns 5120. A key that is not found gives -1.
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

void BM_Download_100MB(benchmark::State& state) {
  const QString path = fileOf(100);
  const QString serveDir = folder().filePath(QStringLiteral("served"));
  QDir().mkpath(serveDir);
  // QFile::copy does not overwrite, so an old copy has to go first.
  QFile::remove(serveDir + QStringLiteral("/setup.exe"));
  QFile::copy(path, serveDir + QStringLiteral("/setup.exe"));
  quint16 port = 0;
  {
    // Port 0 lets the system choose a free one. The probe closes at the end of this block, so the
    // Python server can bind the same number.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port = probe.serverPort();
  }
  QProcess server;
  server.setProgram(QStringLiteral("python3"));
  server.setArguments({QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
                       QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("--directory"), serveDir});
  server.start();
  bool up = false;
  // Python needs a moment to start listening. Each try waits up to 100 ms and then sleeps 50 ms,
  // about 15 seconds in all.
  for (int i = 0; i < 100 && !up; ++i) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    up = socket.waitForConnected(100);
    if (!up) QThread::msleep(50);
  }
  if (!up) {
    state.SkipWithError("python3 http.server did not start");
    return;
  }
  AppRelease release;
  release.version = QStringLiteral("9.9.9");
  release.url = QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(port);
  release.sha256 = *UpdateService::_digestNow(path);
  release.size = 100 * kMiB;
  const QString downloads = folder().filePath(QStringLiteral("downloads"));
  double growthMiB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Clears the previous iteration's download, so each one starts with an empty folder.
    QDir(downloads).removeRecursively();
    UpdateService updates(QStringLiteral("http://127.0.0.1:%1").arg(port),
                          UpdateEnvironment{QStringLiteral("1.0.0"), {}, downloads, std::nullopt});
    // Peak resident memory from here on.
    std::ofstream(std::string("/proc/self/clear_refs")) << "5";
    // Writing 5 to clear_refs resets the peak to the present resident size. Without that, VmHWM
    // could still show the peak of earlier work.
    const long before = statusKiB("VmRSS:");
    state.ResumeTiming();
    test::runTask(updates.download(release), std::chrono::minutes(2));
    const long peak = statusKiB("VmHWM:");
    // From 40960 KiB to a peak of 51200 KiB is a growth of 10 MiB. The largest of the iterations
    // is kept.
    growthMiB = std::max(growthMiB, double(peak - before) / 1024.0);
  }
  state.counters["peak_growth_MiB"] = growthMiB;
  state.SetBytesProcessed(state.iterations() * 100 * kMiB);
  server.kill();
  server.waitForFinished();
  std::printf("100 MB download: the process grew by %.1f MiB at most (goal < 16)\n", growthMiB);
}
BENCHMARK(BM_Download_100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const bench::RatioReporter& reporter) {
    if (const auto t = reporter.timeOf("BM_Sha256_300MB/real_time")) {
      // 300 MiB are 314.6 MB and the time is in milliseconds, so 400 ms gives about 786 MB/s.
      std::printf("%-40s %.0f MB/s (goal >= 700)\n", "SHA-256 from the page cache",
                  300.0 * kMiB / 1e6 / (*t / 1e3));
    }
    // Hashing is bound by the CPU, the plain read by memory: the ratio shows what hashing adds.
    const auto hash = reporter.timeOf("BM_Sha256_300MB/real_time");
    const auto read = reporter.timeOf("BM_PlainRead_300MB/real_time");
    if (hash && read && *read > 0) {
      std::printf("%-40s %.1fx a plain read of the file\n", "SHA-256 from the page cache",
                  *hash / *read);
    }
  });
}
