#include "data/local/pos_database.h"

#include "data/local/data_directory.h"

namespace corvanta {

std::string IndexSpec::createStatement(bool ifNotExists) const {
  return std::string("CREATE INDEX ") + (ifNotExists ? "IF NOT EXISTS " : "") + std::string(name) +
         " ON " + std::string(table) + " (" + std::string(columns) + ")" +
         (where.empty() ? std::string() : " WHERE " + std::string(where));
}

LazyConnection openConnection() {
  return {[] { return dataDirectory() + QStringLiteral("/lumivo.sqlite"); }};
}

PosDatabase::PosDatabase(LazyConnection connection, QObject* parent)
    : Database(
          std::move(connection), [this](Connection& c) { migrate(c); }, parent),
      _tables{&menus,
              &categories,
              &items,
              &itemOptions,
              &posTables,
              &staff,
              &orders,
              &orderItems,
              &outbox,
              &printOutbox,
              &appStateEntries,
              &peers,
              &syncStateEntries,
              &businessDays,
              &sessions,
              &customers,
              &customerAddresses,
              &printers,
              &appointments,
              &products,
              &closingReports,
              &salonOrders},
      _indexes{&itemsCategory,     &orderItemsOrder,       &outboxStatus,
               &printOutboxStatus, &customersPhone,        &customerAddressesCustomer,
               &appointmentsDay,   &salonOrdersReservation},
      _openIndexes{
          &ordersStaffSession, &ordersStaffSessionUuid, &ordersOpen,         &ordersBusinessDay,
          &sessionsOpen,       &ordersCreatedAt,        &ordersServerNumber, &ordersPaymentCreated,
          &sessionsClientUuid, &ordersWaiterCreated,    &outboxStatusType,   &ordersPaidDay,
          &ordersPaidSession,  &ordersPaidSessionUuid,  &ordersMadeDay,      &ordersMadeSession,
          &closingReportsDay,  &closingReportsSession,  &ordersSplitFrom,    &orderItemsSold,
          &outboxOrderEvents,  &orderItemsOrigin,       &outboxQueue} {}

PosDatabase::~PosDatabase() { shutdown(); }

void PosDatabase::createAll(Connection& c) const {
  for (const TableBase* t : _tables) c.execute(t->createStatement());
  for (const IndexSpec* i : _indexes) c.execute(i->createStatement(true));
}

// Each step runs when the file's own version is below it. A step creates the tables that first
// exist at its version, whole, and adds its columns to the tables the file already had; a table
// created earlier in the same upgrade already has them.
void PosDatabase::upgrade(Connection& c, int from) const {
  for (int step = 2; step <= schemaVersion; ++step) {
    if (from >= step) continue;
    for (const TableBase* t : _tables) {
      if (t->createdBy() == step) {
        c.execute(t->createStatement());
      } else if (t->createdBy() <= from) {
        for (const ColumnSpec& col : t->columnSpecs()) {
          if (col.since == step) c.execute(t->addColumnStatement(col));
        }
      }
    }
    for (const IndexSpec* i : _indexes) {
      if (i->upgradeStep == step) c.execute(i->createStatement(true));
    }
    if (step == 19) {
      fillPaidInColumns(c);
      // The stored day sums counted an order where it was made: made again at open.
      for (const char* name : {"day_totals_insert", "day_totals_update", "day_totals_delete"})
        c.execute(std::string("DROP TRIGGER IF EXISTS ") + name);
    }
    if (step == 20) seedSaleStates(c);
  }
}

// Only what this till was paid for: a payment it queued ("order.paid", a paid "order.created").
// A sale it made unpaid, held or split off, and holds no payment of was collected on another till;
// older history whose events are gone counts where it was made, by this till's own numbers.
void PosDatabase::fillPaidInColumns(Connection& c) {
  const auto queued = [](const char* types, const char* key, const char* condition) {
    return std::string("EXISTS (SELECT 1 FROM outbox WHERE outbox.type IN (") + types +
           ") AND json_valid(outbox.payload_json) AND json_extract(outbox.payload_json, '$." + key +
           "') = orders.client_uuid AND " + condition + ")";
  };
  const std::string paidHere =
      queued("'order.paid'", "client_uuid", "1") + " OR " +
      queued("'order.created'", "client_uuid",
             "json_extract(outbox.payload_json, '$.payment_status') IS NOT 'unpaid'");
  const std::string madeUnpaidHere =
      queued("'order.created'", "client_uuid",
             "json_extract(outbox.payload_json, '$.payment_status') IS 'unpaid'") +
      " OR " + queued("'order.split'", "target_client_uuid", "1");
  c.query(
      "UPDATE orders SET paid_session_id = staff_session_id, paid_session_uuid = "
      "staff_session_uuid, paid_business_day_uuid = business_day_uuid WHERE payment_status = "
      "'paid' AND (" +
      paidHere +
      " OR (substr(coalesce(local_number, ''), 1, 6) = 'T' || upper(substr((SELECT value FROM "
      "sync_state_entries WHERE key = 'terminal_uuid'), 1, 4)) || '-' AND NOT (" +
      madeUnpaidHere + ")))");
}

void PosDatabase::seedSaleStates(Connection& c) const {
  const auto queued = [](const char* type, const char* key) {
    return std::string("EXISTS (SELECT 1 FROM outbox WHERE outbox.type = '") + type +
           "' AND json_valid(outbox.payload_json) AND json_extract(outbox.payload_json, '$." + key +
           "') = orders.client_uuid)";
  };
  c.query("UPDATE orders SET made_here = 1 WHERE " + queued("order.created", "client_uuid") +
          " OR " + queued("order.split", "target_client_uuid") +
          " OR substr(coalesce(local_number, ''), 1, 6) = 'T' || upper(substr((SELECT value FROM "
          "sync_state_entries WHERE key = 'terminal_uuid'), 1, 4)) || '-'");
  // Each order as it stands, its appointment from the sale this till queued; read back by
  // `orders::parseSalonSale`. Confirmed when the salon had it in step.
  const std::string lines =
      "(SELECT json_group_array(json_object('item_id', i.item_id, 'name', i.name, 'unit_price', "
      "i.unit_price_cents, 'quantity', i.quantity, 'line_total', i.line_total_cents, "
      "'option_ids', i.option_ids_json, 'unit', i.unit, 'comment', i.comment)) FROM (SELECT * "
      "FROM order_items WHERE order_items.order_uuid = orders.client_uuid ORDER BY id) i)";
  const std::string reservation =
      "(SELECT json_extract(outbox.payload_json, '$.reservation_id') FROM outbox WHERE "
      "outbox.type = 'order.created' AND json_valid(outbox.payload_json) AND "
      "json_extract(outbox.payload_json, '$.client_uuid') = orders.client_uuid LIMIT 1)";
  c.query(
      "INSERT OR REPLACE INTO salon_orders (client_uuid, reservation_id, state_json) SELECT "
      "client_uuid, " +
      reservation +
      ", json_object('confirmed', json(CASE WHEN synced THEN 'true' ELSE 'false' END), "
      "'server_id', server_id, 'number', server_number, 'local_reference', local_number, "
      "'table_id', table_id, 'waiter_id', waiter_id, 'staff_session_id', staff_session_id, "
      "'status', status, 'payment_status', payment_status, 'payment_method', payment_method, "
      "'delivery_method_id', delivery_method_id, 'delivery_method_key', delivery_method_key, "
      "'delivery_method_name', delivery_method_name, 'delivery_customer_name', "
      "delivery_customer_name, 'delivery_phone', delivery_phone, 'delivery_address', "
      "delivery_address, 'fee', delivery_fee_cents, 'total', total_cents, 'created_at', "
      "created_at, 'split_from', split_from_uuid, 'merged_into', "
      "merged_into_uuid, 'reservation_id', " +
      reservation + ", 'lines_listed', json('true'), 'lines', json(" + lines +
      "), 'payments', json('[]')) FROM orders");
  c.query(
      "INSERT OR REPLACE INTO sync_state_entries (key, value) SELECT 'derived_events_from', "
      "CAST(coalesce(max(rowid), 0) AS TEXT) FROM outbox");
  c.query(
      "DELETE FROM sync_state_entries WHERE key = 'last_pull_at' OR substr(key, 1, 13) = "
      "'merge_before:'");
}

void PosDatabase::migrate(Connection& c) const {
  const int stored = c.userVersion();
  // Room columns are tried at every open: a file may claim a recent version without them.
  const auto addRoomColumns = [&c] {
    for (const char* sql : {"ALTER TABLE pos_tables ADD COLUMN room_id INTEGER",
                            "ALTER TABLE pos_tables ADD COLUMN room_name TEXT"}) {
      try {
        c.execute(sql);
      } catch (const DatabaseException&) {
      }
    }
  };
  if (stored != schemaVersion) {
    // One transaction: a step that fails leaves the file as it was, at its old version.
    c.transaction([&](Connection&) {
      if (stored == 0) {
        createAll(c);
      } else if (stored < schemaVersion) {
        upgrade(c, stored);
      }
      addRoomColumns();
      c.setUserVersion(schemaVersion);
    });
  } else {
    addRoomColumns();
  }
  // These cannot change inside a transaction. FULL: a commit that returned survives a power
  // cut, not only a crash (a printed receipt must not outlive its sale).
  c.execute("PRAGMA journal_mode=WAL");
  c.execute("PRAGMA synchronous=FULL");
  c.execute("PRAGMA foreign_keys=ON");
  // A row INSERT OR REPLACE removes fires its delete triggers, as a DELETE would: the derived
  // rows of the order it replaces go without a new order looking itself up.
  c.execute("PRAGMA recursive_triggers=ON");
  // 16 MiB of pages: what a journal load or a closing reads of a file of a million orders stays
  // in memory from one to the next, instead of coming back from the disk each time.
  c.execute("PRAGMA cache_size=-16384");
  // Only a speed aid: a file that cannot take one (an odd schema, a full disk) still opens.
  for (const std::string_view name : kRetiredIndexes) {
    try {
      c.execute("DROP INDEX IF EXISTS " + std::string(name));
    } catch (const DatabaseException&) {
    }
  }
  for (const IndexSpec* i : _openIndexes) {
    try {
      c.execute(i->createStatement(true));
    } catch (const DatabaseException&) {
    }
  }
  try {
    createOrderSearch(c);
    _orderSearch = true;
  } catch (const DatabaseException&) {
    _orderSearch = false;
  }
  try {
    createDayTotals(c);
    _dayTotals = true;
  } catch (const DatabaseException&) {
    _dayTotals = false;
  }
  try {
    createSessionTotals(c);
    _sessionTotals = true;
  } catch (const DatabaseException&) {
    _sessionTotals = false;
  }
}

namespace {

std::string _haystack(const char* row) {
  const std::string r(row);
  return "coalesce(" + r + ".local_number, '') || char(10) || coalesce(" + r +
         ".delivery_customer_name, '') || char(10) || coalesce(" + r +
         ".delivery_phone, '') || char(10) || coalesce(" + r + ".delivery_address, '')";
}

}  // namespace

// The table, its triggers and its first fill are one transaction: a file never keeps a table
// that misses the orders written before it.
void PosDatabase::createOrderSearch(Connection& c) const {
  const auto exists =
      c.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'orders_search'");
  if (!exists.empty()) return;
  c.transaction([](Connection& t) {
    t.execute("CREATE VIRTUAL TABLE orders_search USING fts5(haystack, tokenize = 'trigram')");
    // A rowid freed by a replaced order may come back: its old entry goes first.
    t.execute(
        "CREATE TRIGGER orders_search_insert AFTER INSERT ON orders BEGIN "
        "DELETE FROM orders_search WHERE rowid = new.rowid; "
        "INSERT INTO orders_search (rowid, haystack) VALUES (new.rowid, " +
        _haystack("new") + "); END");
    t.execute(
        "CREATE TRIGGER orders_search_update AFTER UPDATE OF local_number, "
        "delivery_customer_name, delivery_phone, delivery_address ON orders BEGIN "
        "DELETE FROM orders_search WHERE rowid = old.rowid; "
        "INSERT INTO orders_search (rowid, haystack) VALUES (new.rowid, " +
        _haystack("new") + "); END");
    t.execute(
        "CREATE TRIGGER orders_search_delete AFTER DELETE ON orders BEGIN "
        "DELETE FROM orders_search WHERE rowid = old.rowid; END");
    t.execute("INSERT INTO orders_search (rowid, haystack) SELECT rowid, " + _haystack("orders") +
              " FROM orders");
  });
}

// A change of a column the ledger's sums read, between `old` and `new` rows of `orders`.
constexpr const char* kSummedColumnsChanged =
    "old.paid_business_day_uuid IS NOT new.paid_business_day_uuid OR "
    "old.paid_session_id IS NOT new.paid_session_id OR "
    "old.paid_session_uuid IS NOT new.paid_session_uuid OR old.status IS NOT new.status OR "
    "old.payment_status IS NOT new.payment_status OR "
    "old.payment_method IS NOT new.payment_method OR "
    "old.total_cents IS NOT new.total_cents OR old.cash_cents IS NOT new.cash_cents OR "
    "old.card_cents IS NOT new.card_cents";

namespace {

// `DELETE FROM table WHERE column = value;` for each value: one seek of the key each, a NULL
// value none.
std::string _dropWhere(const std::string& table, const std::string& column,
                       const std::vector<std::string>& values) {
  std::string sql;
  for (const std::string& v : values)
    sql += "DELETE FROM " + table + " WHERE " + column + " = " + v + "; ";
  return sql;
}

// Made at open as given, unless the file already holds these very statements: a file made by
// another version gets these, and loses the stored rows kept under the others (or while one was
// missing), which may be stale.
void _makeDerived(Connection& c, const std::string& table, const std::string& createTable,
                  const std::vector<std::pair<std::string, std::string>>& objects) {
  std::string names;
  for (const auto& [name, sql] : objects) names += (names.empty() ? "'" : ", '") + name + "'";
  size_t same = 0;
  for (const ResultRow& row :
       c.query("SELECT name, sql FROM sqlite_master WHERE name IN (" + names + ")")) {
    for (const auto& [name, sql] : objects) {
      if (row.at(0) == SqlValue(QString::fromStdString(name)) &&
          row.at(1) == SqlValue(QString::fromStdString(sql)))
        ++same;
    }
  }
  if (same == objects.size()) return;
  c.transaction([&](Connection& t) {
    t.execute(createTable);
    t.execute("DELETE FROM " + table);
    for (const auto& [name, sql] : objects) {
      t.execute("DROP TRIGGER IF EXISTS " + name);
      t.execute("DROP INDEX IF EXISTS " + name);
      t.execute(sql);
    }
  });
}

}  // namespace

// The columns the day's sums read; any of them changed, in the old day and the new, drops both
// days' rows. A new order drops the rows its own values name and nothing else: a row that
// INSERT OR REPLACE removes fires the delete trigger (recursive triggers are on at open).
void PosDatabase::createDayTotals(Connection& c) const {
  const std::string drop = "day_totals";
  const auto days = [&drop](const std::string& row) {
    return _dropWhere(drop, "day_uuid",
                      {row + ".business_day_uuid", row + ".paid_business_day_uuid"});
  };
  _makeDerived(
      c, kDayTotalsTable,
      "CREATE TABLE IF NOT EXISTS day_totals (day_uuid TEXT PRIMARY KEY NOT NULL, "
      "orders_count INTEGER NOT NULL, total_cents INTEGER NOT NULL, cash_cents INTEGER NOT "
      "NULL, card_cents INTEGER NOT NULL, unpaid_cents INTEGER NOT NULL) WITHOUT ROWID",
      {{"day_totals_insert",
        "CREATE TRIGGER day_totals_insert AFTER INSERT ON orders BEGIN " + days("new") + "END"},
       {"day_totals_update",
        std::string("CREATE TRIGGER day_totals_update AFTER UPDATE ON orders WHEN "
                    "old.business_day_uuid IS NOT new.business_day_uuid OR ") +
            kSummedColumnsChanged + " BEGIN " + days("old") + days("new") + "END"},
       {"day_totals_delete",
        "CREATE TRIGGER day_totals_delete AFTER DELETE ON orders BEGIN " + days("old") + "END"}});
}

// As the day's: the columns a session's sums read, and those that say which session an order
// is in (its id, else the UUID of a session row), in the old row and the new. A stored row
// keeps the UUID it was summed under (one that is no longer its session's is never read), so
// an order without a session id drops the rows stored under its UUID. A write of a session row
// drops its own sums: its UUID picks the orders without an id.
void PosDatabase::createSessionTotals(Connection& c) const {
  const std::string drop = "session_totals";
  const auto sessions = [&drop](const std::string& row) {
    return _dropWhere(drop, "session_id", {row + ".staff_session_id", row + ".paid_session_id"}) +
           _dropWhere(drop, "session_uuid",
                      {row + ".staff_session_uuid", row + ".paid_session_uuid"});
  };
  _makeDerived(
      c, kSessionTotalsTable,
      "CREATE TABLE IF NOT EXISTS session_totals (session_id INTEGER PRIMARY KEY NOT NULL, "
      "session_uuid TEXT, orders_count INTEGER NOT NULL, cash_cents INTEGER NOT NULL, "
      "card_cents INTEGER NOT NULL, online_cents INTEGER NOT NULL, unpaid_cents INTEGER NOT "
      "NULL)",
      {{kSessionTotalsUuidIndex, std::string("CREATE INDEX ") + kSessionTotalsUuidIndex +
                                     " ON session_totals (session_uuid)"},
       {"session_totals_insert",
        "CREATE TRIGGER session_totals_insert AFTER INSERT ON orders BEGIN " + sessions("new") +
            "END"},
       {"session_totals_update",
        std::string("CREATE TRIGGER session_totals_update AFTER UPDATE ON orders WHEN "
                    "old.staff_session_id IS NOT new.staff_session_id OR "
                    "old.staff_session_uuid IS NOT new.staff_session_uuid OR "
                    "old.made_here IS NOT new.made_here OR ") +
            kSummedColumnsChanged + " BEGIN " + sessions("old") + sessions("new") + "END"},
       {"session_totals_delete",
        "CREATE TRIGGER session_totals_delete AFTER DELETE ON orders BEGIN " + sessions("old") +
            "END"},
       {"session_totals_session_insert",
        "CREATE TRIGGER session_totals_session_insert AFTER INSERT ON sessions BEGIN DELETE FROM "
        "session_totals WHERE session_id = new.id; END"},
       {"session_totals_session_update",
        "CREATE TRIGGER session_totals_session_update AFTER UPDATE ON sessions WHEN old.id IS "
        "NOT new.id OR old.client_uuid IS NOT new.client_uuid BEGIN DELETE FROM session_totals "
        "WHERE session_id = old.id; DELETE FROM session_totals WHERE session_id = new.id; END"},
       {"session_totals_session_delete",
        "CREATE TRIGGER session_totals_session_delete AFTER DELETE ON sessions BEGIN DELETE FROM "
        "session_totals WHERE session_id = old.id; END"}});
}

}  // namespace corvanta
