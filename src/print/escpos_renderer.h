#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json_text.h"

namespace corvanta {

// A ticket that cannot be printed as given: a member of the wrong kind where a list or a
// number is needed. The print service makes it a failed print.
class TicketRenderException : public Error {
 public:
  using Error::Error;
};

// The printer width in dots, kept to what a thermal head can be (8..2048).
int clampDots(int dots);

// Turns one ticket into the ESC/POS bytes of a thermal printer: Latin tickets as text folded to
// ASCII, Arabic receipts and test pages as raster images. Knows every printer command of the
// till; sends nothing. Dates print in the local time zone, "now" from the clock.
class EscPosRenderer {
 public:
  // What one ticket may come to; a larger one is refused with TicketRenderException.
  static constexpr qsizetype kMaxTicketBytes = 4 * 1024 * 1024;
  // The test page reads this many elements of its layout at most.
  static constexpr size_t kMaxLayoutElements = 300;

  explicit EscPosRenderer(int dots = 384, Clock clock = systemClock());

  // The ticket's bytes: the test page, a report or the receipt by `type` ("ar" receipts and
  // test pages as images), then the drawer kick when `open_drawer` is true. Throws
  // TicketRenderException for a ticket it cannot read or that comes to over kMaxTicketBytes.
  QByteArray render(const Json& ticket) const;
  static QByteArray render(const Json& ticket, int dots);

  // The same bytes, as a task, for callers on the event loop.
  static QCoro::Task<QByteArray> renderAsync(Json ticket, int dots, Clock clock = systemClock());

  // ESC @ then the kick on pin 2: what opening the drawer alone sends.
  static QByteArray drawerPulse();

  int dots() const { return _dots; }
  // Text columns: dots / 12, never fewer than 20.
  int columns() const;

 private:
  int _dots;
  Clock _clock;
};

}  // namespace corvanta
