#pragma once

#include <QCoro/QCoroTask>

#include "core/json_text.h"

namespace corvanta {

// The host's printer channel: Bluetooth printers are reached only through it. The built-in
// channel has no handler, so every call fails and Bluetooth tickets wait in the retry queue.
class PrinterBridge {
 public:
  virtual ~PrinterBridge();
  // {"address": text, "bytes": [0..255, ...]}; completes when the host took the bytes.
  virtual QCoro::Task<> printBluetooth(Json arguments);
  virtual QCoro::Task<Json> listBluetoothPrinters();
  virtual QCoro::Task<bool> requestBluetoothPermission();
};

}  // namespace corvanta
