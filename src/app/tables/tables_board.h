#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/till/till_sync.h"
#include "core/json_text.h"
#include "data/local/pos_database.h"

namespace corvanta {

enum class TableStatus { free, reserved, occupied };
enum class TableIcon { checkCircle, clock, filledCircle };

struct TableStatusLook {
  uint32_t argb = 0;
  TableIcon icon = TableIcon::checkCircle;
};

// "occupied" and "reserved" as such; any other text is a free table.
TableStatus tableStatusOf(const QString& status);
TableStatusLook tableStatusLook(TableStatus status);

// Cents as currency units with exactly two decimals and no currency: 1250 → "12.50".
QString plainAmount(int64_t cents);

// "local" when the terminal's settings say so, else "server".
QString ticketNumberModeOf(const Json& terminalSettings);

// 8 cards a row on a screen wider than tall, else 3.
int boardColumns(int width, int height);
// As many of those as leave each card `leastCardWidth` of a grid `gridWidth` wide, at least one.
int boardColumns(int width, int height, int gridWidth, int leastCardWidth);

// The open sales of every table in one query: unpaid, neither cancelled nor merged, on a table.
Select<OrdersTable> openTableSalesQuery(const PosDatabase& db);

// The board's refresh: a full catalogue reload, then a pass. Online only when both ran and the
// pass succeeded; a failed reload skips the pass. Never throws.
QCoro::Task<bool> refreshBoard(TillServices services);

// One card as shown.
struct BoardCard {
  int64_t id = 0;
  QString name;
  TableStatus status = TableStatus::free;
  QStringList saleLines;  // reference, two blanks, amount
  QString sum;
};

// The board's decisions: rooms, the room filter, and each table's open sales.
class TablesBoard {
 public:
  // A new table list; the rooms are read again only when there are rows, and a chosen room that
  // is gone falls back to all rooms. Answers whether the room list changed.
  bool setTables(std::vector<PosTable> rows);
  void setOpenSales(const std::vector<Order>& rows);
  void setTicketNumberMode(const QString& mode) { _mode = mode; }
  void chooseRoom(std::optional<QString> room);

  bool loaded() const { return _loaded; }
  // No rows, or none read yet: the board shows only its empty text.
  bool empty() const { return _tables.empty(); }
  const QStringList& rooms() const { return _rooms; }
  const std::optional<QString>& room() const { return _room; }
  const QString& ticketNumberMode() const { return _mode; }

  // The shown tables, ordered by name, with their sales.
  std::vector<BoardCard> cards() const;
  BoardCard cardOf(const PosTable& table) const;

  // Trimmed, non-blank, unique and sorted.
  static QStringList roomsOf(const std::vector<PosTable>& rows);

 private:
  struct Sale {
    std::optional<QString> localNumber;
    std::optional<int64_t> serverNumber;
    int64_t cents = 0;
  };

  bool _loaded = false;
  std::vector<PosTable> _tables;
  QStringList _rooms;
  std::optional<QString> _room;
  QString _mode = QStringLiteral("server");
  QHash<int64_t, std::vector<Sale>> _sales;
};

}  // namespace corvanta
