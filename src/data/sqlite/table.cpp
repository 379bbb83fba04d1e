/*
 * Turns column specs into the SQL that names, selects, creates and extends a table. The
 * constructor prepares the quoted name and both select lists once, for reuse by every query.
 * Creation and upgrade statements are built on demand, and both take their column text from
 * columnDefinition, so the two routes describe a column alike.
 */
#include "data/sqlite/table.h"

namespace corvanta {

// For example, `a"b` becomes `"a""b"`.
std::string quoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {

// Booleans and date-times are INTEGER columns, matching what fields::toSql binds for them.
const char* _sqlType(ColumnType t) { return t == ColumnType::Text ? "TEXT" : "INTEGER"; }

}  // namespace

ColumnRef::ColumnRef(const TableBase* table, std::string_view sqlName)
    : _table(table), _spec(table->findColumn(sqlName)) {
  // The base table must already be constructed, because the lookup walks its column specs.
  if (!_spec) throw InvalidDataException(QStringLiteral("Unknown column"));
  _qualified = table->quotedName() + "." + quoteIdentifier(sqlName);
}

TableBase::TableBase(const void* owner, std::string_view sqlName,
                     std::span<const ColumnSpec> columns, std::string_view key,
                     bool autoIncrementKey, int createdBy)
    : _owner(owner),
      _sqlName(sqlName),
      _quoted(quoteIdentifier(sqlName)),
      _columns(columns),
      _autoIncrement(autoIncrementKey),
      _createdBy(createdBy) {
  for (size_t i = 0; i < columns.size(); ++i) {
    // If no column matches `key`, the index stays 0 and the first column counts as the key.
    if (columns[i].sqlName == key) _keyIndex = i;
    if (i) {
      _selectList += ", ";
      _prefixedSelectList += ", ";
    }
    _selectList += quoteIdentifier(columns[i].sqlName);
    // Gives `"t"."id" AS "t.id"`: the alias is one quoted identifier with a dot inside, the very
    // name Table::map looks up with a prefix.
    _prefixedSelectList += _quoted + "." + quoteIdentifier(columns[i].sqlName) + " AS " +
                           quoteIdentifier(_sqlName + "." + std::string(columns[i].sqlName));
  }
}

const ColumnSpec* TableBase::findColumn(std::string_view sqlName) const {
  for (const ColumnSpec& c : _columns) {
    if (c.sqlName == sqlName) return &c;
  }
  return nullptr;
}

std::string TableBase::columnDefinition(const ColumnSpec& c) const {
  std::string out = quoteIdentifier(c.sqlName) + " " + _sqlType(c.type);
  out += c.nullable ? " NULL" : " NOT NULL";
  switch (c.defaultValue.kind) {
    case ColumnDefault::Kind::None:
      break;
    case ColumnDefault::Kind::Integer:
    case ColumnDefault::Kind::Boolean:
      out += " DEFAULT " + std::to_string(c.defaultValue.integer);
      break;
    case ColumnDefault::Kind::Text: {
      out += " DEFAULT '";
      for (char ch : c.defaultValue.text) {
        // Doubling the quote keeps it inside the literal: `it's` becomes `'it''s'`.
        if (ch == '\'') out += '\'';
        out += ch;
      }
      out += "'";
      break;
    }
  }
  if (c.type == ColumnType::Boolean) {
    out += " CHECK (" + quoteIdentifier(c.sqlName) + " IN (0, 1))";
  } else if (_autoIncrement && &c == &primaryKeySpec()) {
    out += " PRIMARY KEY AUTOINCREMENT";
  }
  return out;
}

std::string TableBase::createStatement(int version) const {
  std::string out = "CREATE TABLE IF NOT EXISTS " + _quoted + " (";
  bool first = true;
  for (const ColumnSpec& c : _columns) {
    // A column with since 3 is left out at version 2, to be added by its own upgrade step.
    if (c.since > version) continue;
    if (!first) out += ", ";
    first = false;
    out += columnDefinition(c);
  }
  // An auto-increment key already carries its PRIMARY KEY clause inline, and SQLite rejects a
  // second one.
  if (!_autoIncrement) out += ", PRIMARY KEY (" + quoteIdentifier(primaryKeySpec().sqlName) + ")";
  return out + ");";
}

std::string TableBase::addColumnStatement(const ColumnSpec& c) const {
  return "ALTER TABLE " + _quoted + " ADD COLUMN " + columnDefinition(c) + ";";
}

}  // namespace corvanta
