// A scanner bridge's answer: a code's text, nothing, or unavailable, and never deeper than the
// reader allows; the text of a code is never empty.
#include "app/printing/scanner_bridge.h"
#include "fuzz_support.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body = fuzz::bytes(data, size);
  const std::optional<QString> code = ScannerBridgePoller::codeOf(body);
  if (code && code->isEmpty()) std::abort();
  return 0;
}
