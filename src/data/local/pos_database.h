#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "data/local/tables.h"
#include "data/sqlite/database.h"

namespace corvanta {

// An index of the schema. `upgradeStep` is the upgrade step that creates it in an older file
// (0: only a fresh file gets it); `where` makes it a partial index of the rows it holds.
struct IndexSpec {
  std::string_view name;
  std::string_view table;
  std::string_view columns;
  int upgradeStep;
  std::string_view where = {};
  std::string createStatement(bool ifNotExists) const;
};

// "lumivo.sqlite" in the data folder, resolved at the first query.
LazyConnection openConnection();

// The till's one local database: 22 tables and 8 indexes at schema version 20.
class PosDatabase : public Database {
  Q_OBJECT

 public:
  static constexpr int schemaVersion = 20;

  explicit PosDatabase(LazyConnection connection = openConnection(), QObject* parent = nullptr);
  // The worker stops before the tables go: the migration and queued work use them.
  ~PosDatabase() override;

  MenusTable menus{this};
  CategoriesTable categories{this};
  ItemsTable items{this};
  ItemOptionsTable itemOptions{this};
  PosTablesTable posTables{this};
  StaffTable staff{this};
  OrdersTable orders{this};
  OrderItemsTable orderItems{this};
  OutboxTable outbox{this};
  PrintOutboxTable printOutbox{this};
  AppStateEntriesTable appStateEntries{this};
  PeersTable peers{this};
  SyncStateEntriesTable syncStateEntries{this};
  BusinessDaysTable businessDays{this};
  SessionsTable sessions{this};
  CustomersTable customers{this};
  CustomerAddressesTable customerAddresses{this};
  PrintersTable printers{this};
  AppointmentsTable appointments{this};
  ProductsTable products{this};
  ClosingReportsTable closingReports{this};
  SalonOrdersTable salonOrders{this};

  const IndexSpec itemsCategory{"items_category", "items", "category_id, is_active", 2};
  const IndexSpec orderItemsOrder{"order_items_order", "order_items", "order_uuid", 2};
  const IndexSpec outboxStatus{"outbox_status", "outbox", "status, next_attempt_at", 2};
  const IndexSpec printOutboxStatus{"print_outbox_status", "print_outbox", "status, created_at", 2};
  const IndexSpec customersPhone{"customers_phone", "customers", "phone", 0};
  const IndexSpec customerAddressesCustomer{"customer_addresses_customer", "customer_addresses",
                                            "customer_id", 0};
  const IndexSpec appointmentsDay{"appointments_day", "appointments", "reserved_at", 0};
  // The salon's other sales of an appointment, for one collected here.
  const IndexSpec salonOrdersReservation{"salon_orders_reservation", "salon_orders",
                                         "reservation_id", 20, "reservation_id IS NOT NULL"};

  // Indexes for what the screens read on a growing file: a session's orders, open orders (by
  // table), a business day's orders, a member's open session. Not part of any schema version:
  // every open makes them when missing, whatever the file's history.
  const IndexSpec ordersStaffSession{"orders_staff_session", "orders", "staff_session_id", 0};
  const IndexSpec ordersStaffSessionUuid{"orders_staff_session_uuid", "orders",
                                         "staff_session_uuid", 0};
  const IndexSpec ordersOpen{"orders_open", "orders", "payment_status, table_id", 0};
  const IndexSpec ordersBusinessDay{"orders_business_day", "orders", "business_day_uuid", 0};
  const IndexSpec sessionsOpen{"sessions_open", "sessions", "status, waiter_id", 0};
  // Whether the row of an opening the server took has arrived.
  const IndexSpec sessionsClientUuid{"sessions_client_uuid", "sessions", "client_uuid", 0};
  // The orders list: the newest first, and a searched ticket number.
  const IndexSpec ordersCreatedAt{"orders_created_at", "orders", "created_at", 0};
  const IndexSpec ordersServerNumber{"orders_server_number", "orders", "server_number", 0};
  // The unpaid filter: the newest unpaid orders without sorting them all.
  const IndexSpec ordersPaymentCreated{"orders_payment_created", "orders",
                                       "payment_status, created_at", 0};
  // The `own` and `waiter` filters: a member's newest orders, however few they have.
  const IndexSpec ordersWaiterCreated{"orders_waiter_created", "orders", "waiter_id, created_at",
                                      0};
  // The day and session openings and closings a sale looks for among the unsent events: read
  // by kind, so the rest of the queue (every unsent sale) is never walked.
  const IndexSpec outboxStatusType{"outbox_status_type", "outbox", "status, type, created_at", 0};
  // The due page in queue order: a status's rows in row order, so a pass reads its 50 rows and
  // stops, however many wait behind them (by `outbox_status` it sorted every unsent row).
  const IndexSpec outboxQueue{"outbox_queue", "outbox", "status", 0};
  // What a session and a day took, each read one index holding the sums' columns: the orders
  // paid here by the session and day paid in, and the others by the session and day made in.
  // Partial: a test of a paid-in column for NULL is never taken for a key, and the made-in ones
  // hold only the orders no payment here stamped, the ledger spelling the bound term by term.
  // A day's two also hold the conflict mark, which a closing's figures count.
  const IndexSpec ordersPaidDay{"orders_paid_in_day_figures", "orders",
                                "paid_business_day_uuid, payment_method, total_cents, cash_cents, "
                                "card_cents, server_conflict",
                                0, "paid_business_day_uuid IS NOT NULL"};
  const IndexSpec ordersPaidSession{"orders_paid_in_session", "orders",
                                    "paid_session_id, payment_method, total_cents, cash_cents, "
                                    "card_cents",
                                    0, "paid_session_id IS NOT NULL"};
  const IndexSpec ordersPaidSessionUuid{"orders_paid_in_session_uuid", "orders",
                                        "paid_session_uuid, paid_session_id, payment_method, "
                                        "total_cents, cash_cents, card_cents",
                                        0, "paid_session_uuid IS NOT NULL"};
  const IndexSpec ordersMadeDay{"orders_made_in_day_figures", "orders",
                                "business_day_uuid, status, payment_status, payment_method, "
                                "total_cents, cash_cents, card_cents, paid_business_day_uuid, "
                                "paid_session_id, paid_session_uuid, server_conflict",
                                0,
                                "paid_business_day_uuid IS NULL AND paid_session_id IS NULL AND "
                                "paid_session_uuid IS NULL"};
  const IndexSpec ordersMadeSession{
      "orders_made_here_in_session", "orders",
      "staff_session_id, made_here, status, payment_status, payment_method, "
      "total_cents, cash_cents, card_cents, paid_business_day_uuid, "
      "paid_session_id, paid_session_uuid",
      0,
      "paid_business_day_uuid IS NULL AND paid_session_id IS NULL AND "
      "paid_session_uuid IS NULL"};
  // Open indexes of earlier versions that the ones above replace: dropped at open.
  static constexpr std::string_view kRetiredIndexes[] = {
      "orders_paid_day",    "orders_paid_session", "orders_paid_session_uuid",
      "orders_paid_in_day", "orders_made_in_day",  "orders_made_in_session"};
  // A closing's sold items: the lines of its paid orders, read without their rows. An order's
  // lines stay in the order they were written (by id), as every read of them by order expects.
  const IndexSpec orderItemsSold{"order_items_sold", "order_items",
                                 "order_uuid, id, item_id, quantity, unit_price_cents, "
                                 "line_total_cents, name",
                                 0};
  // The sales split off an order, for the pull to mark those split off a sale paid elsewhere.
  const IndexSpec ordersSplitFrom{"orders_split_from", "orders", "split_from_uuid", 0};
  // The order a sale or payment of this till's names, as `kOrderEventKey` reads it: a sale's
  // state finds its own events without walking the queue.
  static constexpr const char* kOrderEventKey =
      "(CASE WHEN json_valid(payload_json) THEN json_extract(payload_json, '$.client_uuid') END)";
  const IndexSpec outboxOrderEvents{
      "outbox_order_events", "outbox",
      "(CASE WHEN json_valid(payload_json) THEN json_extract(payload_json, '$.client_uuid') END)",
      0, "type IN ('order.created', 'order.paid')"};
  // The lines sold on another sale than their own (merged in, split off): a payment here of them
  // finds the sales that hold them too.
  const IndexSpec orderItemsOrigin{"order_items_origin", "order_items", "origin_uuid", 0,
                                   "origin_uuid IS NOT NULL"};
  // A closing's kept report, by its day or session.
  const IndexSpec closingReportsDay{"closing_reports_day", "closing_reports", "day_uuid", 0};
  const IndexSpec closingReportsSession{"closing_reports_session", "closing_reports",
                                        "session_id, session_uuid", 0};

  // The orders list's search: a trigram index over the searched texts of each order (local
  // number, delivery name, phone and address), keyed by the order's rowid and kept by
  // triggers. Made at open like the indexes above; false when this SQLite cannot make it.
  static constexpr const char* kOrderSearchTable = "orders_search";
  bool hasOrderSearch() const { return _orderSearch.load(); }

  // The summed totals of a business day's orders, keyed by the day's client UUID and filled by
  // the journal. Triggers on `orders` delete a day's row whenever one of its orders is written,
  // whatever writes it (a sale, an action, a pull), so a row present is never older than its
  // orders. Made at open; false when this file cannot take it (every day is then summed).
  static constexpr const char* kDayTotalsTable = "day_totals";
  bool hasDayTotals() const { return _dayTotals.load(); }
  // The same for sessions, keyed by the session's id with the UUID it was summed under; its
  // triggers also follow the session rows.
  static constexpr const char* kSessionTotalsTable = "session_totals";
  // Its rows by the UUID they were summed under, for the orders without a session id.
  static constexpr const char* kSessionTotalsUuidIndex = "session_totals_uuid";
  bool hasSessionTotals() const { return _sessionTotals.load(); }

  // The 22 tables in entity order, then the 8 indexes.
  const std::vector<const TableBase*>& allTables() const { return _tables; }
  const std::vector<const IndexSpec*>& allIndexes() const { return _indexes; }
  const std::vector<const IndexSpec*>& openIndexes() const { return _openIndexes; }

  // Creation of a new file, upgrade of an older one, and what runs at every open.
  void migrate(Connection& c) const;
  void createAll(Connection& c) const;
  void upgrade(Connection& c, int from) const;
  void createOrderSearch(Connection& c) const;
  void createDayTotals(Connection& c) const;
  void createSessionTotals(Connection& c) const;
  // The paid-in columns of the orders this till was paid for before they existed: their own
  // session and day. Paid here: the till's own number, or a payment it queued.
  static void fillPaidInColumns(Connection& c);
  // Before sales were derived: the orders this till made (a sale or split it queued, else its own
  // numbers), and each order's row kept as the salon's state of it; the events queued so far are
  // never replayed, and the next pull brings the salon's own state of everything.
  void seedSaleStates(Connection& c) const;

 private:
  std::vector<const TableBase*> _tables;
  std::vector<const IndexSpec*> _indexes;
  std::vector<const IndexSpec*> _openIndexes;
  mutable std::atomic<bool> _orderSearch{false};
  mutable std::atomic<bool> _dayTotals{false};
  mutable std::atomic<bool> _sessionTotals{false};
};

}  // namespace corvanta
