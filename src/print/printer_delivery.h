#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

#include "core/errors.h"

namespace corvanta {

// Bytes that did not reach the printer: refused, timed out, reset, or a spooler that said no.
class DeliveryError : public Error {
 public:
  using Error::Error;
};

// Time limits of one TCP delivery. After connecting, writing and closing share one deadline of
// `base` plus `perChunk` for every started 64 KiB, so a printer that stops reading fails the
// attempt instead of holding the queue.
struct DeliveryTimings {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds base{10000};
  std::chrono::milliseconds perChunk{1000};
  // How long the printer may take to close after the last byte was acknowledged.
  std::chrono::milliseconds linger{2000};

  std::chrono::milliseconds deadlineFor(qsizetype bytes) const;
};

// Raw bytes to a printer on host:port over one fresh connection. Completes only when the printer
// acknowledged every byte: the sending side is shut after the last write, what the printer sends
// is read and dropped, and the connection is closed once the printer closes or `linger` passed.
// Throws DeliveryError otherwise, also when the printer resets the connection after taking
// every byte (it closed without reading them). `acknowledged` runs once, as soon as every byte
// is acknowledged, before the linger: a later reset still fails the delivery.
QCoro::Task<> sendOverTcp(QString host, int port, QByteArray bytes, DeliveryTimings timings = {},
                          std::function<void()> acknowledged = {});

// The system spooler, reached off the event loop; tests put a fake in its place.
struct SpoolerAccess {
  std::function<QStringList()> listPrinters;
  std::function<void(const QString& name, const QByteArray& bytes)> printRaw;

  // The machine's spooler (RawSpooler).
  static SpoolerAccess system();
};

// The spooler's calls on a worker thread; a refusal is a DeliveryError.
QCoro::Task<QStringList> listSpoolerPrinters(SpoolerAccess spooler);
QCoro::Task<> printOnSpooler(SpoolerAccess spooler, QString name, QByteArray bytes);

}  // namespace corvanta
