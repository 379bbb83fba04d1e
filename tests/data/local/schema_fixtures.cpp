/*
 * Builds a database file of a chosen schema version and reads back the names of its columns,
 * indexes and tables, so that they can be compared as plain strings.
 */
#include "schema_fixtures.h"

namespace corvanta::test {

void writeFixture(const QString& path, int version) {
  const PosDatabase schema(LazyConnection{[] { return QString(); }});  // never opened
  Connection c;
  c.open(path);
  for (const TableBase* t : schema.allTables()) {
    if (t->createdBy() <= version) c.execute(t->createStatement(version));
  }
  // Indexes come after the tables they refer to. One without an upgrade step counts as made at 14,
  // but one on appointments also waits for version 15, when its table is taken to exist: at
  // version 14 it is skipped, at 15 it is created.
  for (const IndexSpec* i : schema.allIndexes()) {
    const int madeAt = i->upgradeStep ? i->upgradeStep : 14;
    const bool tableExists = version >= (std::string(i->table) == "appointments" ? 15 : 1);
    if (version >= madeAt && tableExists) c.execute(i->createStatement(false));
  }
  c.query("INSERT INTO orders (client_uuid, total_cents, created_at) VALUES (?, ?, ?)",
          {QStringLiteral("unsent-sale"), int64_t{1250}, int64_t{1714558530}});
  c.query("INSERT INTO outbox (operation_uuid, type, payload_json, created_at) VALUES (?, ?, ?, ?)",
          {QStringLiteral("op-1"), QStringLiteral("order.created"), QStringLiteral("{}"),
           int64_t{1714558530}});
  c.setUserVersion(version);
}

std::vector<std::string> columnsOf(Connection& c, const std::string& table) {
  std::vector<std::string> out;
  for (const ResultRow& r :
       c.query("SELECT name FROM pragma_table_info(?)", {QString::fromStdString(table)})) {
    out.push_back(std::get<QString>(r.at(0)).toStdString());
  }
  return out;
}

// Names starting with sqlite_ are SQLite's own, such as automatic indexes, and would otherwise
// appear among the declared ones.
static std::set<std::string> _entities(Connection& c, const char* type) {
  std::set<std::string> out;
  for (const ResultRow& r :
       c.query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'",
               {QString::fromLatin1(type)})) {
    out.insert(std::get<QString>(r.at(0)).toStdString());
  }
  return out;
}

std::set<std::string> indexesOf(Connection& c) { return _entities(c, "index"); }
std::set<std::string> tablesOf(Connection& c) { return _entities(c, "table"); }

}  // namespace corvanta::test
