// The REST client's answer readers: any body must give each call's result or an
// InvalidDataException, and the error message reader must never throw.
#include "core/errors.h"
#include "fuzz_support.h"
#include "net/pos_api_answer.h"

using namespace corvanta;

namespace {

template <typename Read>
void tolerate(Read read) {
  try {
    read();
  } catch (const InvalidDataException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  (void)PosApiAnswer::serverMessage(body);
  PosApiAnswer answer;
  try {
    answer = PosApiAnswer::decode(body, QStringLiteral("GET /fuzz"));
  } catch (const InvalidDataException&) {
    return 0;
  }
  tolerate([&] { PosApiAnswer(answer).requiredMap(); });
  tolerate([&] { PosApiAnswer(answer).mapOrEmpty(); });
  tolerate([&] { PosApiAnswer(answer).signIn(); });
  tolerate([&] { PosApiAnswer(answer).pushResults(); });
  tolerate([&] { PosApiAnswer(answer).ticketNumberMode(QStringLiteral("local")); });
  tolerate([&] { PosApiAnswer(answer).staff(); });
  tolerate([&] { PosApiAnswer(answer).token(); });
  tolerate([&] { PosApiAnswer(answer).customers(); });
  return 0;
}
