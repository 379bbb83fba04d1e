#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "core/errors.h"
#include "core/json_text.h"

namespace corvanta {

class PosDatabase;
class SettingsRepository;

// Configuration of a kind the tickets cannot use (a number where a text belongs...): the
// build fails and no ticket is made.
class TicketBuildException : public Error {
 public:
  using Error::Error;
};

// Builds the ticket documents: everything a renderer needs, in a fixed member order, with no
// reference back to the database, so a queued ticket prints later exactly as it was built.
// Reads the database and the settings anew at every call.
class TicketBuilder {
 public:
  // Both are borrowed and must outlive the builder.
  TicketBuilder(PosDatabase& database, SettingsRepository& settings);

  // The receipt of one order; nothing when no order has that uuid.
  QCoro::Task<std::optional<Json>> buildTicket(QString clientUuid);
  // `report` is the day or session report map, put in the ticket as given.
  QCoro::Task<Json> buildDayReportTicket(Json report);
  QCoro::Task<Json> buildSessionReportTicket(Json report);
  // The printer test page.
  QCoro::Task<Json> testTicket();
  // {"header": text, "footer": text}: the printer configuration's, else the terminal's.
  QCoro::Task<Json> receiptCustomization();

 private:
  PosDatabase& _db;
  SettingsRepository& _settings;
};

}  // namespace corvanta
