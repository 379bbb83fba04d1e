#pragma once

#include <QDateTime>
#include <QString>

#include "core/clock.h"
#include "core/json_text.h"

namespace corvanta::demo {

// A pushed operation the salon does not take; the push reports it "failed" with `text`. A
// `final` refusal is the operation's answer for good: sent again, it is refused again.
struct Refused {
  QString text;
  bool final = false;
};

// The till that sent an operation, as the salon knows it from its token.
struct Terminal {
  QString uuid;
  QString name;
};

// The salon's book: business days, staff sessions, orders and the payments taken on them, and
// the rules a salon keeps for money. Every payment it accepts is kept, with the till that took
// it and the session and day it was taken in, and never replaced; a second payment of a paid
// sale, and a split or a merge naming a sale paid, merged or cancelled, are refused with their
// reason, as is a second paid sale of one appointment, unless the book is lenient (as a permissive
// server is: a second payment stays beside the first, splits and merges go through).
class SalonBook {
 public:
  struct Options {
    bool lenient = false;
  };

  // `menu` prices lines sent without a unit price (its "items" and "options").
  SalonBook(Json menu, Clock clock, Options options);
  SalonBook(Json menu, Clock clock);

  // What a state file keeps of the book, and a book read back from it; members of the wrong
  // type are left as a new book has them.
  Json state() const { return _state; }
  void restore(const Json& saved);

  // The events the book takes.
  static bool takes(const QString& type);
  // Applies one event; returns what its result names ("subject_id", "number"). Throws Refused.
  Json apply(const QString& type, const Json& payload, const Terminal& terminal);

  // The orders, days and sessions changed at or after `cursor` (everything when it is not
  // valid), each session with its totals; a session whose money changed comes again.
  Json changedSince(const QDateTime& cursor) const;
  // Whether an unpaid live sale holds the table.
  bool tableBusy(const Json& tableId) const;
  // Sessions merged into one for `waiterId`; throws Refused naming an unknown session.
  Json mergeSessions(qint64 waiterId, const Json& sessionIds, bool keepOpen);

 private:
  qint64 _next(const char* sequence);
  Json* _order(const QString& clientUuid);
  Json* _named(const char* list, const Json& payload, const char* key);
  Json* _openSession(const Json& waiterId);
  void _refuseSecondPaidSale(const Json& sale) const;
  Json _line(const Json& item) const;
  Json _payments(const Json& p, const Json& order, const Terminal& terminal, const Json& at);
  void _totals(Json& session) const;

  Json _created(const Json& p, const Terminal& terminal, const Json& at);
  Json _paid(const Json& p, const Terminal& terminal, const Json& at);
  Json _split(const Json& p);
  Json _merged(const Json& p);
  void _giveBackMerged(Json& order, qint64 over, const std::string& now);
  void _takeBackSplit(Json& order, qint64 missing, const std::string& now);

  Json _menu;
  Clock _clock;
  Options _options;
  Json _state;
};

}  // namespace corvanta::demo
