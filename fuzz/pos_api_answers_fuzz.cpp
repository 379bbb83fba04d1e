// The REST client's answer readers: any body must give each call's result or an
// InvalidDataException, and the error message reader must never throw.
#include "core/errors.h"
#include "fuzz_support.h"
#include "net/pos_api_answer.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body = fuzz::bytes(data, size);
  (void)PosApiAnswer::serverMessage(body);
  const auto answer =
      fuzz::unlessRefused([&] { return PosApiAnswer::decode(body, QStringLiteral("GET /fuzz")); });
  if (!answer) return 0;
  // Each reader takes its own copy: a reader moves the answer out.
  (void)fuzz::unlessRefused([&] { return PosApiAnswer(*answer).requiredMap(); });
  (void)fuzz::unlessRefused([&] { return PosApiAnswer(*answer).mapOrEmpty(); });
  (void)fuzz::unlessRefused([&] { return PosApiAnswer(*answer).signIn(); });
  (void)fuzz::unlessRefused([&] { return PosApiAnswer(*answer).pushResults(); });
  (void)fuzz::unlessRefused(
      [&] { return PosApiAnswer(*answer).ticketNumberMode(QStringLiteral("local")); });
  (void)fuzz::unlessRefused([&] { return PosApiAnswer(*answer).staff(); });
  (void)fuzz::unlessRefused([&] { return PosApiAnswer(*answer).token(); });
  (void)fuzz::unlessRefused([&] { return PosApiAnswer(*answer).customers(); });
  return 0;
}
