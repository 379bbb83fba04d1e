#include <cups/cups.h>

#include <algorithm>
#include <string>

#include "platform/raw_spooler.h"

namespace corvanta {

namespace {

const char kDocumentName[] = "Corvanta";
// One request body chunk; the data goes in pieces so that a large ticket is never copied.
constexpr qsizetype kChunk = 64 * 1024;

[[noreturn]] void _fail(const char* call) {
  throw SpoolerError(std::string(call) + " failed (error " +
                     std::to_string(static_cast<int>(cupsLastError())) + ").");
}

}  // namespace

QStringList RawSpooler::_systemPrinterNames() {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  QStringList names;
  for (int i = 0; i < count; ++i) {
    // An instance is a set of options over the same queue, not another printer.
    if (dests[i].instance) continue;
    names << QString::fromUtf8(dests[i].name);
  }
  cupsFreeDests(count, dests);
  return names;
}

void RawSpooler::printRaw(const QString& printerName, const QByteArray& bytes) {
  const QByteArray name = printerName.toUtf8();
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), kDocumentName, 0, nullptr);
  if (job <= 0) _fail("cupsCreateJob");
  // A job that cannot be completed is cancelled so that no empty job waits in the queue.
  const auto cancelAndFail = [&](const char* call) {
    const std::string message = std::string(call) + " failed (error " +
                                std::to_string(static_cast<int>(cupsLastError())) + ").";
    cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
    throw SpoolerError(message);
  };
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, kDocumentName, CUPS_FORMAT_RAW,
                        1) != HTTP_STATUS_CONTINUE) {
    cancelAndFail("cupsStartDocument");
  }
  for (qsizetype sent = 0; sent < bytes.size();) {
    const qsizetype n = std::min(kChunk, bytes.size() - sent);
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.constData() + sent, static_cast<size_t>(n)) !=
        HTTP_STATUS_CONTINUE) {
      cancelAndFail("cupsWriteRequestData");
    }
    sent += n;
  }
  if (cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData()) != IPP_STATUS_OK) {
    _fail("cupsFinishDocument");
  }
}

}  // namespace corvanta
