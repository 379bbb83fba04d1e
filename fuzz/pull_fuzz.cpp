// A pull answer of the server, read as the pull reads it: written, or stopped with an
// InvalidDataException that leaves the cursor where it was, and the database file sound.
#include "core/errors.h"
#include "data/local/settings_repository.h"
#include "data/sync/pull_sync.h"
#include "fuzz_support.h"
#include "net/pos_api_answer.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never called: the answer is given here, not fetched.
  static PosApi api(AppConfig(QStringLiteral("http://127.0.0.1:9")),
                    []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });

  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  Json answer;
  try {
    answer = PosApiAnswer::decode(body, QStringLiteral("GET /sync/pull")).requiredMap();
  } catch (const InvalidDataException&) {
    return 0;
  }

  fuzz::FreshDatabase db;
  PullSync pulls(api, *db);
  bool stopped = false;
  try {
    test::runTask(pulls.applyPullPayload(std::move(answer)));
  } catch (const InvalidDataException&) {
    stopped = true;
  }
  auto readCursor = db->run([&db](Connection& c) {
    return SettingsRepository::readEntry(c, db->syncStateEntries, QStringLiteral("last_pull_at"));
  });
  if (stopped && test::runTask(std::move(readCursor))) std::abort();
  db.checkIntegrity();
  return 0;
}
