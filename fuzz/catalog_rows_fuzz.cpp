// A catalogue answer of the server: its rows built whole or refused with an
// InvalidDataException, the rows built written, and the database file sound afterwards.
#include "core/errors.h"
#include "data/sync/catalog_rows.h"
#include "fuzz_support.h"
#include "net/pos_api_answer.h"

using namespace corvanta;

namespace {

// The path as given, so that image texts reach the rows.
std::optional<QString> imageAsGiven(const std::optional<QString>& text) { return text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto payload = fuzz::unlessRefused([&] {
    return PosApiAnswer::decode(fuzz::bytes(data, size), QStringLiteral("GET /bootstrap"))
        .requiredMap();
  });
  if (!payload) return 0;
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1714557600, Qt::UTC);
  const std::optional<CatalogRows> rows =
      fuzz::unlessRefused([&] { return catalogRows(*payload, imageAsGiven, now); });
  const auto printers = fuzz::unlessRefused([&] {
    const Json* listed = presentMember(*payload, "printers");
    return printerRows(listed ? *listed : Json());
  });
  const bool printersRead = printers && *printers;
  if (!rows && !printersRead) return 0;

  fuzz::FreshDatabase db;
  auto write = db->run([&db, &rows, &printers, printersRead](Connection& c) {
    if (rows) writeCatalogRows(c, *db, *rows);
    if (printersRead) writePrinters(c, *db, **printers);
  });
  test::runTask(std::move(write));
  db.checkIntegrity();
  return 0;
}
