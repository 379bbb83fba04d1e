/*
 * Turns the till's table rows and unpaid orders into the cards of a table board. TablesBoard keeps
 * the last rows, the sales grouped by table id, the room filter and the ticket number mode;
 * cards() walks the sorted rows, applies the filter and has cardOf() join each table with its
 * sales. The setters only replace that state, so cards must be asked for again after a change.
 * Tables go in before a room is chosen, because a room is accepted only from the current list.
 */
#include "app/tables/tables_board.h"

#include <algorithm>

#include "core/money.h"
#include "core/ticket_reference.h"

namespace corvanta {

TableStatus tableStatusOf(const QString& status) {
  if (status == QLatin1String("occupied")) return TableStatus::occupied;
  if (status == QLatin1String("reserved")) return TableStatus::reserved;
  return TableStatus::free;
}

TableStatusLook tableStatusLook(TableStatus status) {
  switch (status) {
    case TableStatus::occupied:
      return {0xFFD32F2F, TableIcon::filledCircle};
    case TableStatus::reserved:
      return {0xFFEF6C00, TableIcon::clock};
    case TableStatus::free:
      break;
  }
  return {0xFF388E3C, TableIcon::checkCircle};
}

QString plainAmount(int64_t cents) {
  // Built from the unsigned magnitude: the smallest int64 has no positive counterpart.
  const uint64_t magnitude =
      cents < 0 ? uint64_t(0) - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  // The remainder is padded to two digits, so 1205 gives "12" and "05", hence "12.05". The sign is
  // added apart from the division: -5 has a whole part of 0, which could not carry it, and still
  // becomes "-0.05".
  QString text = QString::number(magnitude / 100) + QLatin1Char('.') +
                 QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
  return cents < 0 ? QLatin1Char('-') + text : text;
}

QString ticketNumberModeOf(const Json& terminalSettings) {
  if (terminalSettings.is_object()) {
    const Json* mode = presentMember(terminalSettings, "ticket_number_mode");
    if (mode && mode->is_string() && mode->get<std::string>() == "local") {
      return QStringLiteral("local");
    }
  }
  return QStringLiteral("server");
}

int boardColumns(int width, int height) { return width > height ? 8 : 3; }

int boardColumns(int width, int height, int gridWidth, int leastCardWidth) {
  // A least width of zero or less would break the division, so the grid width itself stands in and
  // the clamp settles it. A grid of 1000 with cards of at least 180 fits 5: kept on a wide screen,
  // cut to 3 on a tall one.
  const int fitting = leastCardWidth > 0 ? gridWidth / leastCardWidth : gridWidth;
  return std::clamp(fitting, 1, boardColumns(width, height));
}

Select<OrdersTable> openTableSalesQuery(const PosDatabase& db) {
  const OrdersTable& o = db.orders;
  return select(o)
      .where(o.tableId.isNotNull() && o.paymentStatus == QStringLiteral("unpaid") &&
             !o.status.isIn({QStringLiteral("cancelled"), QStringLiteral("merged")}))
      .orderBy({o.tableId.asc()});
}

QCoro::Task<bool> refreshBoard(TillServices services) {
  try {
    auto reloading = services.refreshCatalog();
    co_await reloading;
    auto syncing = services.syncOnce();
    const SyncOutcome outcome = co_await syncing;
    co_return outcome.ok;
  } catch (...) {
    // Shown only as the offline badge.
  }
  co_return false;
}

QStringList TablesBoard::roomsOf(const std::vector<PosTable>& rows) {
  QStringList rooms;
  for (const PosTable& t : rows) {
    if (!t.roomName) continue;
    const QString room = t.roomName->trimmed();
    if (!room.isEmpty()) rooms << room;
  }
  rooms.sort();
  rooms.removeDuplicates();
  return rooms;
}

bool TablesBoard::setTables(std::vector<PosTable> rows) {
  // Set for an empty list too, so that "read, but no tables" can be told from "not read yet".
  _loaded = true;
  _tables = std::move(rows);
  std::stable_sort(_tables.begin(), _tables.end(),
                   [](const PosTable& a, const PosTable& b) { return a.name < b.name; });
  // With no rows the last room list stays, as the filter does.
  if (_tables.empty()) return false;
  const QStringList rooms = roomsOf(_tables);
  if (_room && !rooms.contains(*_room)) _room.reset();
  if (rooms.join(QLatin1Char(',')) == _rooms.join(QLatin1Char(','))) return false;
  _rooms = rooms;
  return true;
}

void TablesBoard::setOpenSales(const std::vector<Order>& rows) {
  // The rows replace all earlier sales, so a table missing from them shows none.
  _sales.clear();
  for (const Order& o : rows) {
    if (!o.tableId) continue;
    _sales[*o.tableId].push_back({o.localNumber, o.serverNumber, o.totalCents});
  }
}

void TablesBoard::chooseRoom(std::optional<QString> room) {
  if (room && !_rooms.contains(*room)) room.reset();
  _room = std::move(room);
}

BoardCard TablesBoard::cardOf(const PosTable& table) const {
  BoardCard card;
  card.id = table.id;
  card.name = table.name;
  card.status = tableStatusOf(table.status);
  int64_t sum = 0;
  const auto it = _sales.constFind(table.id);
  if (it != _sales.constEnd()) {
    for (const Sale& s : *it) {
      card.saleLines << ticketReference(s.localNumber, _mode, s.serverNumber) +
                            QStringLiteral("  ") + plainAmount(s.cents);
      sum = saturatingAdd(sum, s.cents);
    }
  }
  // Sales of 1250 and 300 cents give "15.50"; a table without sales gives "0.00".
  card.sum = plainAmount(sum);
  return card;
}

std::vector<BoardCard> TablesBoard::cards() const {
  std::vector<BoardCard> out;
  out.reserve(_tables.size());
  for (const PosTable& t : _tables) {
    if (_room && t.roomName != *_room) continue;
    out.push_back(cardOf(t));
  }
  return out;
}

}  // namespace corvanta
