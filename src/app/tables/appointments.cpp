#include "app/tables/appointments.h"

#include <QPointer>
#include <cmath>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/till/cart_controller.h"
#include "app/till/till_sync.h"
#include "core/errors.h"
#include "core/money.h"

namespace corvanta {

DayWindow dayWindow(const QDateTime& now, const QTimeZone& zone) {
  const QDate day = now.toTimeZone(zone).date();
  return {QDateTime(day, QTime(0, 0), zone), QDateTime(day.addDays(1), QTime(0, 0), zone)};
}

Select<AppointmentsTable> dayAppointmentsQuery(const PosDatabase& db, const DayWindow& day) {
  const AppointmentsTable& a = db.appointments;
  return select(a)
      .where(a.reservedAt >= day.start && a.reservedAt < day.end)
      .orderBy({a.reservedAt.asc(), a.id.asc()});
}

namespace {

std::optional<int64_t> _itemId(const Json& value) {
  if (value.is_number_integer()) return jsonInt64(value);
  if (!value.is_number_float()) return std::nullopt;
  const double d = std::trunc(value.get<double>());
  if (!std::isfinite(d) || std::fabs(d) >= 9.0e18) return std::nullopt;
  return static_cast<int64_t>(d);
}

}  // namespace

QList<Treatment> decodeTreatments(const QString& text) {
  QList<Treatment> out;
  const std::optional<Json> list = parseJson(text);
  if (!list || !list->is_array()) return out;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    Treatment t;
    if (const Json* id = presentMember(entry, "menu_item_id")) t.menuItemId = _itemId(*id);
    if (const Json* name = presentMember(entry, "name"); name && name->is_string()) {
      t.name = QString::fromStdString(name->get<std::string>());
    }
    if (const Json* price = presentMember(entry, "price"); price && price->is_number()) {
      t.price = price->get<double>();
    }
    out << t;
  }
  return out;
}

uint32_t appointmentStatusColor(const QString& status) {
  if (status == QLatin1String("seated")) return 0xFF1976D2;
  if (status == QLatin1String("completed")) return 0xFF388E3C;
  if (status == QLatin1String("cancelled") || status == QLatin1String("no_show")) {
    return 0xFFD32F2F;
  }
  return 0xFFEF6C00;
}

bool showsCheckIn(const QString& status) {
  return status == QLatin1String("pending") || status == QLatin1String("confirmed");
}

bool wasCashed(const Appointment& a) {
  return a.status == QLatin1String("completed") || a.paymentStatus == QLatin1String("paid");
}

QString timeText(const QDateTime& time, const QTimeZone& zone) {
  return time.toTimeZone(zone).time().toString(QStringLiteral("HH:mm"));
}

QString appointmentStatusText(const Appointment& a) { return a.statusLabel.value_or(a.status); }

QString appointmentDetails(const Appointment& a) {
  QStringList parts;
  for (const auto* part : {&a.practitionerName, &a.cabinName, &a.roomName}) {
    if (*part) parts << **part;
  }
  return parts.join(QStringLiteral(" · "));
}

QList<CartLineModel> ticketLines(const QList<Treatment>& treatments,
                                 const std::vector<Item>& knownItems,
                                 std::optional<int64_t> fallbackMenuId,
                                 std::optional<int64_t> practitionerId) {
  QList<CartLineModel> lines;
  for (const Treatment& t : treatments) {
    CartLineModel line;
    line.itemId = t.menuItemId;
    line.quantity = 1;
    line.practitionerId = practitionerId;
    const Item* item = nullptr;
    if (t.menuItemId) {
      for (const Item& candidate : knownItems) {
        if (candidate.id == *t.menuItemId) {
          item = &candidate;
          break;
        }
      }
    }
    if (item) {
      line.name = item->name;
      line.unitPriceCents = item->priceCents;
      line.menuId = item->menuId;
    } else {
      line.name = t.name.value_or(QString());
      if (t.price) {
        try {
          line.unitPriceCents = toCents(*t.price);
        } catch (const InvalidDataException&) {
          // A price the till cannot hold counts as none.
        }
      }
      line.menuId = fallbackMenuId;
    }
    lines << line;
  }
  return lines;
}

AppointmentServices appointmentServicesOf(ServiceRegistry& registry) {
  QPointer<ServiceRegistry> r(&registry);
  const TillServices till = tillServicesOf(registry);
  AppointmentServices s;
  s.database = [r]() -> PosDatabase* { return r ? &r->databaseProvider.get() : nullptr; };
  s.checkIn = [r](int64_t id) -> QCoro::Task<> {
    if (!r) throw StateError(QStringLiteral("the application is closing"));
    std::shared_ptr<OrdersRepository> orders = r->ordersProvider.shared();
    auto checking = orders->checkInAppointment(id);
    co_await checking;
  };
  s.startSync = [sync = till.syncOnce] {
    detach(
        [](std::function<QCoro::Task<SyncOutcome>()> run) -> QCoro::Task<> {
          auto pass = run();
          co_await pass;
        }(sync),
        QStringLiteral("synchronisation après l'arrivée"));
  };
  s.refreshCatalog = till.refreshCatalog;
  s.startAppointment = [r](const Appointment& a, QList<CartLineModel> lines) {
    if (!r) return;
    r->cartProvider().startAppointment(a.customerName, a.phone, std::move(lines), a.practitionerId,
                                       a.id, a.tableId);
  };
  return s;
}

QCoro::Task<> Appointments::checkIn(AppointmentServices services, int64_t id) {
  auto checking = services.checkIn(id);
  co_await checking;
  services.startSync();
}

QCoro::Task<TicketOpening> Appointments::openTicket(
    AppointmentServices services, Appointment appointment,
    std::function<QCoro::Task<bool>()> confirmAgain) {
  const QList<Treatment> treatments = decodeTreatments(appointment.treatmentsJson);
  if (treatments.isEmpty()) co_return TicketOpening::noTreatment;
  PosDatabase* db = services.database();
  if (!db) throw StateError(QStringLiteral("the application is closing"));
  // As stored now: a reload since the list was read may show it completed on another till.
  {
    auto rereading =
        db->getSingleOrNull(select(db->appointments).where(db->appointments.id == appointment.id));
    const std::optional<Appointment> stored = co_await rereading;
    if (stored && wasCashed(*stored)) appointment = *stored;
  }
  if (wasCashed(appointment)) {
    if (!confirmAgain) co_return TicketOpening::declined;
    auto asking = confirmAgain();
    const bool again = co_await asking;
    if (!again) co_return TicketOpening::declined;
  }
  db = services.database();
  if (!db) throw StateError(QStringLiteral("the application is closing"));
  std::vector<int64_t> ids;
  for (const Treatment& t : treatments) {
    if (t.menuItemId) ids.push_back(*t.menuItemId);
  }
  std::vector<Item> items;
  if (!ids.empty()) {
    auto reading = db->get(select(db->items).where(db->items.id.isIn(ids)));
    items = co_await reading;
  }
  auto firstMenu = db->getSingleOrNull(select(db->menus).orderBy({db->menus.id.asc()}).limit(1));
  const std::optional<MenusData> menu = co_await firstMenu;
  const std::optional<int64_t> fallback = menu ? std::optional<int64_t>(menu->id) : std::nullopt;
  services.startAppointment(appointment,
                            ticketLines(treatments, items, fallback, appointment.practitionerId));
  co_return TicketOpening::opened;
}

QCoro::Task<bool> Appointments::refresh(AppointmentServices services) {
  try {
    auto refreshing = services.refreshCatalog();
    co_await refreshing;
  } catch (...) {
    // The list shows what is stored; a failed reload changes nothing there.
    co_return false;
  }
  co_return true;
}

}  // namespace corvanta
