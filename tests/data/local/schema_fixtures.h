#pragma once

#include <QString>
#include <set>
#include <string>
#include <vector>

#include "data/sqlite/connection.h"
#include "data/local/pos_database.h"

namespace corvanta::test {

// Writes a database file as the till of schema `version` made it, from the schema description:
// the tables that existed then, each with the columns it had, the indexes such a file had, and
// one unsent sale (an order and its outbox event).
void writeFixture(const QString& path, int version);

std::vector<std::string> columnsOf(Connection& c, const std::string& table);
std::set<std::string> indexesOf(Connection& c);
std::set<std::string> tablesOf(Connection& c);

}  // namespace corvanta::test
