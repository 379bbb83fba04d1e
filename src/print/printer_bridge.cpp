/*
 * Default channel operations for a host without its own: each one fails with a DeliveryError
 * naming the method, unless a subclass overrides it.
 */
#include "print/printer_bridge.h"

#include "print/printer_delivery.h"

namespace corvanta {

namespace {
[[noreturn]] void _noHandler(const char* method) {
  throw DeliveryError(QStringLiteral("The printer channel has no handler for %1.")
                          .arg(QString::fromLatin1(method)));
}
}  // namespace

PrinterBridge::~PrinterBridge() = default;

// The unreachable co_return makes this a coroutine, so the error is kept in the task and thrown at
// co_await, not at the call.
QCoro::Task<> PrinterBridge::printBluetooth(Json) {
  _noHandler("printBluetooth");
  co_return;
}

QCoro::Task<Json> PrinterBridge::listBluetoothPrinters() {
  _noHandler("listBluetoothPrinters");
  co_return Json::array();
}

QCoro::Task<bool> PrinterBridge::requestBluetoothPermission() {
  _noHandler("requestBluetoothPermission");
  co_return false;
}

}  // namespace corvanta
