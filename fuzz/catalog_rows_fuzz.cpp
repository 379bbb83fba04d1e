// A catalogue answer of the server: its rows built whole or refused with an
// InvalidDataException, the rows built written, and the database file sound afterwards.
#include "core/errors.h"
#include "data/sync/catalog_rows.h"
#include "fuzz_support.h"

using namespace corvanta;

namespace {

// The path as given, so that image texts reach the rows.
std::optional<QString> imageAsGiven(const std::optional<QString>& text) { return text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json payload = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return 0;
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1714557600, Qt::UTC);
  std::optional<CatalogRows> rows;
  std::optional<std::vector<PrintersCompanion>> printers;
  try {
    rows = catalogRows(payload, imageAsGiven, now);
  } catch (const InvalidDataException&) {
  }
  try {
    const Json* listed = payload.is_object() ? presentMember(payload, "printers") : nullptr;
    printers = printerRows(listed ? *listed : Json());
  } catch (const InvalidDataException&) {
  }
  if (!rows && !printers) return 0;

  fuzz::FreshDatabase db;
  auto write = db->run([&db, &rows, &printers](Connection& c) {
    if (rows) writeCatalogRows(c, *db, *rows);
    if (printers) writePrinters(c, *db, *printers);
  });
  test::runTask(std::move(write));
  db.checkIntegrity();
  return 0;
}
