#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/till/cart_line_model.h"
#include "data/local/pos_database.h"

namespace corvanta {

class ServiceRegistry;

// The day around `now` in `zone`: from its local midnight to the next one, so a day of 23 or 25
// hours keeps its true length.
struct DayWindow {
  QDateTime start;
  QDateTime end;
};
DayWindow dayWindow(const QDateTime& now, const QTimeZone& zone);

// The appointments in a window, by start time.
Select<AppointmentsTable> dayAppointmentsQuery(const PosDatabase& db, const DayWindow& day);

// One treatment of an appointment, as the server sent it.
struct Treatment {
  std::optional<int64_t> menuItemId;  // an integral number only, fractions cut off
  std::optional<QString> name;
  std::optional<double> price;  // in currency units
};
// The objects of a JSON list; anything else gives none.
QList<Treatment> decodeTreatments(const QString& text);

uint32_t appointmentStatusColor(const QString& status);
// Only a client still expected can be checked in.
bool showsCheckIn(const QString& status);
// A visit already paid for ("completed", or marked paid by the server): cashing it again is a
// second ticket for the same treatments.
bool wasCashed(const Appointment& a);
// "09:05" in `zone`.
QString timeText(const QDateTime& time, const QTimeZone& zone);
// The status label, or the raw status without one.
QString appointmentStatusText(const Appointment& a);
// The practitioner, cabin and room that are set, joined by " · ".
QString appointmentDetails(const Appointment& a);

// The ticket's lines: the catalogue item when known, else the treatment's own name and price on
// the fallback menu. Quantity 1, the appointment's practitioner.
QList<CartLineModel> ticketLines(const QList<Treatment>& treatments,
                                 const std::vector<Item>& knownItems,
                                 std::optional<int64_t> fallbackMenuId,
                                 std::optional<int64_t> practitionerId);

// What the appointments screen asks of the services.
struct AppointmentServices {
  std::function<PosDatabase*()> database;
  std::function<QCoro::Task<>(int64_t)> checkIn;
  // Started, never awaited.
  std::function<void()> startSync;
  std::function<QCoro::Task<>()> refreshCatalog;
  std::function<void(const Appointment&, QList<CartLineModel>)> startAppointment;
};
AppointmentServices appointmentServicesOf(ServiceRegistry& registry);

// How opening an appointment's ticket ended.
enum class TicketOpening { opened, noTreatment, declined };

class Appointments {
 public:
  Appointments() = delete;

  // Seated, its event queued, then a pass started. Throws when the write fails.
  static QCoro::Task<> checkIn(AppointmentServices services, int64_t id);
  // The appointment's open sale; `noTreatment` when it has none (the cart is left alone). A
  // visit already cashed is cashed again only when `confirmAgain` says yes (without one, never).
  // Reads only the items it names and the smallest menu id. Throws when a read fails.
  static QCoro::Task<TicketOpening> openTicket(
      AppointmentServices services, Appointment appointment,
      std::function<QCoro::Task<bool>()> confirmAgain = {});
  // The catalogue reload, which also brings the day's appointments; false when it failed (the
  // list keeps what is stored). Never throws.
  static QCoro::Task<bool> refresh(AppointmentServices services);
};

}  // namespace corvanta
