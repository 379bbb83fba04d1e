// The PIN sign-in against the offline cache, from the sign-in tap after the last key to the next
// screen shown, with the cache's own iteration count; against its floor, one PBKDF2 derivation
// of that count with OpenSSL (the check a cached PIN cannot do without).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>

#include "app/shell/service_registry.h"
#include "data/local/offline_credentials.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "platform/secure_store_file.h"
#include "ratio_reporter.h"
#include "run_task.h"
#include "ui/settings/login_screen.h"
#include "ui/shell/navigator.h"
#include "ui/shell/page.h"

using namespace corvanta;

namespace {

// One paired till shared by the sign-in runs. Members are destroyed in reverse order, so the
// registry, which is given a raw pointer to the database, would go before it.
struct Till {
  bench::ScratchDir dir;
  std::unique_ptr<PosDatabase> db;
  std::unique_ptr<ServiceRegistry> registry;
};

// A paired till whose cache holds PIN 1234; its server does not answer.
Till& till() {
  // Built on the first call and never deleted, so later calls reuse the same cached PIN and
  // nothing is torn down during static destruction, after main has returned.
  static Till* t = [] {
    auto* till = new Till;
    // Set before the database is made, because its constructor is given no path here.
    qputenv("CORVANTA_DATA_DIR", till->dir.path().toUtf8());
    till->db = std::make_unique<PosDatabase>();
    RegistryStart start;
    start.database = till->db.get();
    start.secureStore =
        std::make_shared<FileSecureStore>(till->dir.path() + QStringLiteral("/secure"));
    start.config = AppConfig(QStringLiteral("http://127.0.0.1:9"));
    till->registry = std::make_unique<ServiceRegistry>(std::move(start));
    SettingsRepository& settings = till->registry->settingsProvider.get();
    test::runTask(settings.setToken(QStringLiteral("tok")));
    test::runTask(settings.rememberOfflineCredential(QStringLiteral("1234"), QStringLiteral("pin"),
                                                     Json{{"id", 3}, {"work_mode", "table"}}));
    return till;
  }();
  return *t;
}

// Each iteration gets a new window, navigator and sign-in screen over the same till. Building them
// and typing the PIN happen with the clock paused; it resumes just before the tap.
void BM_LoginScreen_OfflinePin(benchmark::State& state) {
  Till& t = till();
  for (auto _ : state) {
    state.PauseTiming();
    QWidget window;
    window.resize(1024, 800);
    auto* layout = new QVBoxLayout(&window);
    auto* navigator = new Navigator(t.registry.get(), &window);
    layout->addWidget(navigator);
    window.show();
    auto* screen = new LoginScreen;
    navigator->reset(screen);
    // Runs the event loop so that pending show and layout events are handled off the clock.
    test::processEventsFor(std::chrono::milliseconds(20));
    for (const char* key : {"key_1", "key_2", "key_3", "key_4"}) {
      screen->findChild<QPushButton*>(QLatin1String(key))->click();
    }
    auto* signIn = screen->findChild<QPushButton*>(QStringLiteral("signInButton"));
    state.ResumeTiming();
    signIn->click();
    // Keeps events running until the board is on top and visible. No top page counts as not yet
    // shown, and after 10 seconds the run is marked as failed.
    const bool shown = test::waitUntil(
        [&] {
          Page* top = navigator->top();
          return top && top->objectName() == QLatin1String("TablesScreen") && top->isVisible();
        },
        std::chrono::seconds(10));
    state.PauseTiming();
    if (!shown) state.SkipWithError("the tables board did not open");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoginScreen_OfflinePin)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LoginScreen_DerivationFloor(benchmark::State& state) {
  // The salt's bytes do not change the cost of PBKDF2, so a constant one of the real length will
  // do.
  const QByteArray salt(OfflineCredentials::kSaltBytes, 's');
  for (auto _ : state) {
    // An octal escape takes at most three digits, so this is "pin", one zero byte, then "1234": 3
    // + 1 + 4 = 8 bytes. The literal macro keeps the embedded zero in the size.
    const QByteArray secret = QByteArrayLiteral("pin\0001234");
    unsigned char out[OfflineCredentials::kVerifierBytes];
    PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                      reinterpret_cast<const unsigned char*>(salt.constData()),
                      static_cast<int>(salt.size()), OfflineCredentials::kIterations, EVP_sha256(),
                      sizeof out, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LoginScreen_DerivationFloor)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QApplication exists, since Qt picks its platform plugin while
  // constructing it; no display is then needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return bench::runBenchmarks<QApplication>(argc, argv, [](const bench::RatioReporter& r) {
    const auto signIn = r.timeOf("BM_LoginScreen_OfflinePin");
    const auto floor = r.timeOf("BM_LoginScreen_DerivationFloor");
    // Either time can be absent, for example when a filter leaves one benchmark out; nothing is
    // printed then. Times of 120 and 100 would print 1.20x.
    if (signIn && floor) {
      std::printf(
          "offline PIN sign-in to the next screen in %.1f ms at %d iterations (goal < 300 ms); "
          "%.2fx one derivation\n",
          *signIn, OfflineCredentials::kIterations, *signIn / *floor);
    }
  });
}
