#include "print/ticket_builder.h"

namespace corvanta {

TicketBuilder::TicketBuilder(PosDatabase& database, SettingsRepository& settings)
    : _db(database), _settings(settings) {}

QCoro::Task<std::optional<Json>> TicketBuilder::buildTicket(QString) { co_return std::nullopt; }

QCoro::Task<Json> TicketBuilder::buildDayReportTicket(Json report) {
  co_return Json{{"type", "day_report"}, {"report", report}, {"open_drawer", false}};
}

QCoro::Task<Json> TicketBuilder::buildSessionReportTicket(Json report) {
  co_return Json{{"type", "session_report"}, {"report", report}, {"open_drawer", false}};
}

QCoro::Task<Json> TicketBuilder::testTicket() {
  co_return Json{{"type", "test"}, {"open_drawer", false}};
}

QCoro::Task<Json> TicketBuilder::receiptCustomization() {
  co_return Json{{"header", ""}, {"footer", ""}};
}

}  // namespace corvanta
