#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "data/local/pos_database.h"

namespace corvanta {

// What the screens keep across a restart (the screen to reopen, each staff member's open
// sale), as text under a key in `app_state_entries`.
class AppStateRepository {
 public:
  // Nothing (stored as the empty text), an integer (its decimal digits) or a text.
  using Value = std::variant<std::monostate, int64_t, QString>;
  using Clock = std::function<QDateTime()>;

  explicit AppStateRepository(PosDatabase& db, Clock clock = {});

  // Creates or replaces the row, stamped with the current time.
  QCoro::Task<> put(QString key, Value value);
  // The same inside a transaction of the caller's (a sale that empties the cart it came from).
  static void putIn(Connection& c, const PosDatabase& db, const QString& key, const QString& text,
                    const QDateTime& now);
  // The stored text, or nothing when the key was never written.
  QCoro::Task<std::optional<QString>> get(QString key);

 private:
  PosDatabase& _db;
  Clock _clock;
};

}  // namespace corvanta
