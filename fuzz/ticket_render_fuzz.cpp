// Tickets read back from the print queue: whatever JSON a stored ticket holds, the renderers
// must give bytes or a TicketRenderException. The first two bytes choose the printer width.
#include "core/json_text.h"
#include "fuzz_support.h"
#include "print/escpos_renderer.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Fonts and painting are set up by one Arabic page before the exit handler is registered.
  static const bool warm = [] {
    EscPosRenderer(384).render(Json::parse(R"({"type":"test","language":"ar"})"));
    fuzz::releaseGuiAtExit();
    return true;
  }();
  (void)warm;
  if (size < 2) return 0;
  const int dots = data[0] | data[1] << 8;
  const char* first = reinterpret_cast<const char*>(data) + 2;
  const char* last = reinterpret_cast<const char*>(data) + size;
  if (!jsonNestingWithin(first, last)) return 0;
  const std::optional<Json> ticket = parseJson(fuzz::text(data + 2, size - 2));
  if (!ticket) return 0;
  static const Clock clock = [] { return QDateTime(QDate(2025, 3, 5), QTime(13, 7), Qt::UTC); };
  try {
    const QByteArray bytes = EscPosRenderer(dots, clock).render(*ticket);
    if (bytes.isEmpty()) std::abort();  // every form starts with ESC @
  } catch (const TicketRenderException&) {
  }
  return 0;
}
