// The pull's reading of the salon's sales and their payments into marks. The input is a pull
// answer's "orders", applied twice (a salon may send a page again) over a till that holds sales
// of its own: one paid here for an appointment, and held ones it split and merged with those
// events still unanswered. Whatever the salon sends, every mark and every state of the salon's
// that the pull stores reads back whole (`orders::parseServerConflict` and
// `orders::parseSalonSale` give the stored text again) with every amount one the till can show.
#include <cstdio>

#include "core/money.h"
#include "data/local/order_rules.h"
#include "data/local/orders_repository.h"
#include "data/local/outbox_repository.h"
#include "data/local/sale_state.h"
#include "data/local/settings_repository.h"
#include "data/local/sync_state_keys.h"
#include "data/sync/pull_sync.h"
#include "fuzz_support.h"
#include "net/pos_api_answer.h"

using namespace corvanta;

namespace {

const QDateTime kNow(QDate(2025, 3, 5), QTime(10, 0), Qt::UTC);
const Clock kClock = [] { return kNow; };

[[noreturn]] void fault(const char* what, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", what, qPrintable(text));
  std::abort();
}

void within(std::optional<int64_t> cents, const char* what, const QString& where) {
  if (cents && !isUsableCents(*cents)) fault(what, where);
}

// The till's file, and the answer's days and sessions naming the day and session its sales
// are in. The sales are named for the seeds: "here-appointment" (paid in cash, appointment 9),
// "here-held" (two lines, at table 1), "here-other" (merged into here-held), "here-split" (a
// line split off here-held); this till is "till-here".
struct Till {
  QString file;
  Json context;
};

Till makeTill() {
  Till t;
  t.file = fuzz::preparedFile(QStringLiteral("till"), [&t](PosDatabase& db) {
    OutboxRepository outbox(db, kClock);
    std::optional<QString> named;
    int drawn = 0;
    OrdersRepository orders(db, outbox, QStringLiteral("till-here"), [&] {
      return named ? *std::exchange(named, std::nullopt) : QStringLiteral("op-%1").arg(++drawn);
    });
    const CartLine cut{.itemId = 1, .name = QStringLiteral("Coupe"), .unitPriceCents = 10000};
    const CartLine care{
        .itemId = 2, .name = QStringLiteral("Soin"), .quantity = 2, .unitPriceCents = 5000};
    named = QStringLiteral("here-appointment");
    test::runTask(orders.createOrder(
        NewOrder{.lines = {cut},
                 .paymentStatus = "paid",
                 .reservationId = 9,
                 .waiterId = 2,
                 .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = 10000}}));
    named = QStringLiteral("here-held");
    test::runTask(orders.createOrder(
        NewOrder{.lines = {cut, care}, .paymentStatus = "unpaid", .tableId = 1, .waiterId = 2}));
    named = QStringLiteral("here-other");
    test::runTask(
        orders.createOrder(NewOrder{.lines = {cut}, .paymentStatus = "unpaid", .waiterId = 2}));
    named = QStringLiteral("here-split");
    CartLine one = care;
    one.quantity = 1;
    test::runTask(orders.splitOrder({one}, QStringLiteral("here-held"), std::nullopt));
    test::runTask(orders.mergeOrders({QStringLiteral("here-other")}, std::nullopt,
                                     QStringLiteral("here-held")));
    test::runTask(db.run([&db, &t](Connection& c) {
      SettingsRepository::writeEntry(c, db.syncStateEntries, syncState::kTerminalUuid,
                                     QStringLiteral("till-here"));
      // The day and session this till opened for them, still on their way to the salon.
      const Order sale = c.getSingle(
          select(db.orders).where(db.orders.clientUuid == QStringLiteral("here-appointment")));
      t.context = {{"days",
                    {{{"id", 1},
                      {"client_uuid", utf8(sale.businessDayUuid.value_or(QString()))},
                      {"date", "2025-03-05"},
                      {"status", "open"}}}},
                   {"sessions",
                    {{{"id", 3},
                      {"client_uuid", utf8(sale.staffSessionUuid.value_or(QString()))},
                      {"waiter_id", 2},
                      {"status", "open"},
                      {"business_day_id", 1}}}},
                   {"server_time", "2025-03-05T10:00:00Z"}};
    }));
  });
  return t;
}

// Every amount the pull stored is one the till can show, and every mark and salon's state
// reads back as the text stored: its reader drops nothing of it.
void checkStored(PosDatabase& db) {
  auto rows = db.run([&db](Connection& c) {
    return std::tuple{c.get(select(db.orders)), c.get(select(db.orderItems)),
                      c.get(select(db.salonOrders))};
  });
  const auto [orderRows, lineRows, stateRows] = test::runTask(std::move(rows));
  for (const Order& o : orderRows) {
    for (const int64_t cents : {o.totalCents, o.cashCents, o.cardCents, o.deliveryFeeCents})
      within(cents, "an order's amount past the limit", o.clientUuid);
    if (!o.serverConflict) continue;
    const std::optional<orders::ServerConflict> mark =
        orders::parseServerConflict(*o.serverConflict);
    if (!mark) fault("a mark that does not read", *o.serverConflict);
    if (orders::serverConflictJson(*mark) != *o.serverConflict)
      fault("a mark that does not read back whole", *o.serverConflict);
  }
  for (const OrderItem& l : lineRows) {
    within(l.unitPriceCents, "a line's price past the limit", l.orderUuid);
    within(l.lineTotalCents, "a line's total past the limit", l.orderUuid);
  }
  for (const SalonOrderRow& row : stateRows) {
    const std::optional<orders::SalonSale> sale = orders::parseSalonSale(row.stateJson);
    if (!sale) fault("a salon's state that does not read", row.stateJson);
    if (orders::salonSaleJson(*sale) != row.stateJson)
      fault("a salon's state that does not read back whole", row.stateJson);
    for (const int64_t cents : {sale->totalCents, sale->deliveryFeeCents})
      within(cents, "a salon's amount past the limit", row.stateJson);
    for (const orders::SaleLine& l : sale->lines) {
      within(l.unitPriceCents, "a salon's line price past the limit", row.stateJson);
      within(l.lineTotalCents, "a salon's line total past the limit", row.stateJson);
    }
    for (const orders::SalonPayment& p : sale->payments)
      within(p.cents, "a salon's payment past the limit", row.stateJson);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never called: the answer is given here, not fetched.
  static PosApi api(AppConfig(QStringLiteral("http://127.0.0.1:9")),
                    []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  static const Till till = makeTill();

  auto orders = fuzz::unlessRefused([&] {
    return PosApiAnswer::decode(fuzz::bytes(data, size), QStringLiteral("GET /sync/pull")).answer();
  });
  if (!orders || !*orders) return 0;
  Json answer = till.context;
  answer["orders"] = std::move(**orders);

  fuzz::FreshDatabase db(till.file);
  // Two sales a unit: a change the first unit makes is seen by the next.
  PullSync pulls(api, *db, PullSyncOptions{.clock = kClock, .ordersPerUnit = 2});
  for (int round = 0; round < 2; ++round) {
    try {
      test::runTask(pulls.applyPullPayload(answer));
    } catch (const RefusedElementsError&) {
      // Written but for what it names.
    } catch (const InvalidDataException&) {
      // An answer whose orders are no list: nothing written, what was stands.
    }
  }
  checkStored(*db);
  db.checkIntegrity();
  return 0;
}
