// A pull answer of the server, read as the pull reads it: written (all of it, or all but the
// elements it refused, which it then names), or stopped with an InvalidDataException that leaves
// the cursor where it was, and the database file sound.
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

  auto answer = fuzz::unlessRefused([&] {
    return PosApiAnswer::decode(fuzz::bytes(data, size), QStringLiteral("GET /sync/pull"))
        .requiredMap();
  });
  if (!answer) return 0;

  fuzz::FreshDatabase db;
  PullSync pulls(api, *db);
  const bool stopped = !fuzz::unlessRefused([&] {
    try {
      test::runTask(pulls.applyPullPayload(std::move(*answer)));
    } catch (const RefusedElementsError&) {
      // Written but for what it names.
    }
    return true;
  });
  auto readCursor = db->run([&db](Connection& c) {
    return SettingsRepository::readEntry(c, db->syncStateEntries, QStringLiteral("last_pull_at"));
  });
  if (stopped && test::runTask(std::move(readCursor))) std::abort();
  db.checkIntegrity();
  return 0;
}
