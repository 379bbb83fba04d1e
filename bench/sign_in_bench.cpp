// An offline sign-in on a till that remembers 20 PIN sign-ins at the cost of new members: a PIN
// names no member, so every one is derived. Against the raw floor: the same 20 OpenSSL
// derivations spread over as many plain threads as the thread pool has.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "data/local/offline_credentials.h"
#include "ratio_reporter.h"
#include "run_task.h"

using namespace corvanta;

namespace {

constexpr int kMembers = 20;

OfflineCredentials::Map rememberedMembers() {
  OfflineCredentials::Map stored = OfflineCredentials::Map::object();
  for (int i = 0; i < kMembers; ++i) {
    stored = test::runTask(OfflineCredentials::remember(
        std::move(stored), QString::number(1000 + i), QStringLiteral("pin"),
        OfflineCredentials::Map{{"id", i}}, std::nullopt));
  }
  return stored;
}

void BM_SignIn_20CachedMembers(benchmark::State& state) {
  const OfflineCredentials::Map stored = rememberedMembers();
  for (auto _ : state) {
    // The last member remembered: found only once all of them are derived.
    const auto found = test::runTask(OfflineCredentials::find(
        stored, QString::number(1000 + kMembers - 1), QStringLiteral("pin"), std::nullopt));
    if (!found.staff) state.SkipWithError("the member was not found");
  }
}
BENCHMARK(BM_SignIn_20CachedMembers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SignIn_RawFloor(benchmark::State& state) {
  const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
  const std::string pin(
      "pin\0"
      "1019\0",
      9);
  const unsigned char salt[OfflineCredentials::kSaltBytes] = {};
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < std::min(threads, kMembers); ++t) {
      workers.emplace_back([&, t] {
        unsigned char key[OfflineCredentials::kVerifierBytes];
        for (int i = t; i < kMembers; i += threads) {
          PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt, sizeof salt,
                            OfflineCredentials::kIterations, EVP_sha256(), sizeof key, key);
        }
        benchmark::DoNotOptimize(key);
      });
    }
    for (std::thread& w : workers) w.join();
  }
}
BENCHMARK(BM_SignIn_RawFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return corvanta::bench::runBenchmarks(argc, argv, [](const corvanta::bench::RatioReporter& r) {
    const auto layer = r.timeOf("BM_SignIn_20CachedMembers/real_time");
    const auto floor = r.timeOf("BM_SignIn_RawFloor/real_time");
    if (layer && floor) {
      std::printf("sign-in look-up, %d members: %.0f ms (goal < 1000 ms), %.2fx the raw floor\n",
                  kMembers, *layer, *layer / *floor);
    } else {
      std::printf("sign-in look-up, %d members: not measured\n", kMembers);
    }
  });
}
