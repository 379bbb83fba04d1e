// The stored settings: whatever text a settings row holds (a crash may have cut it, an older
// version may have written it), each reader must give its value or an InvalidDataException.
#include "core/errors.h"
#include "data/local/settings_repository.h"
#include "data/local/settings_rows.h"
#include "fuzz_support.h"
#include "platform/secure_store_file.h"

using namespace corvanta;

namespace {

// The rows whose text the readers below interpret.
const char* const kKeys[] = {
    "staff_session",
    "terminal_config",
    "printer_config",
    "ticket_number_mode",
    "ticket_number_mode_pending",
    "receipt_print_mode",
    "pos_offline_mode",
    "pos_show_product_images",
    "pos_session_report_show_items",
    "pos_scanner_mode",
    "pos_scanner_brand",
    "pos_scanner_port",
    "pos_scale_mode",
    "pos_scale_bridge_url",
    "receipt_printing_enabled",
};

template <typename T>
void tolerate(QCoro::Task<T> task) {
  (void)fuzz::unlessRefused([&task] { return test::runTask(std::move(task)); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The readers only read: one database serves every input, its rows replaced each time.
  static fuzz::FreshDatabase db;
  static FileSecureStore secureStore(fuzz::scratchFolder().filePath(QStringLiteral("secure")));
  static SettingsRepository settings(*db, secureStore);

  const QString text = fuzz::text(data, size);
  for (const char* key : kKeys) test::storeSetting(*db, QString::fromLatin1(key), text);

  tolerate(settings.staff());
  tolerate(settings.terminalConfig());
  tolerate(settings.printerConfig());
  tolerate(settings.ticketNumberMode());
  tolerate(settings.pendingTicketNumberMode());
  tolerate(settings.receiptPrintMode());
  tolerate(settings.offlineMode());
  tolerate(settings.showProductImages());
  tolerate(settings.sessionReportShowItems());
  tolerate(settings.scannerMode());
  tolerate(settings.scannerBrand());
  tolerate(settings.scannerPort());
  tolerate(settings.scaleMode());
  tolerate(settings.scaleBridgeUrl());
  tolerate(settings.receiptPrintingEnabled());

  // A configuration map the server sent, read the same way.
  const SettingsRepository::Map config =
      SettingsRepository::Map::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  (void)fuzz::unlessRefused([&] { return SettingsRepository::ticketNumberModeFromConfig(config); });
  return 0;
}
