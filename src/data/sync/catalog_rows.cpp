/*
 * Turns a parsed catalogue answer into typed rows, and separately writes such rows to the
 * database. Reading passes from a list helper through an element helper to one builder for each
 * kind of row; the element helper decides whether an entry that breaks a rule ends the read or is
 * counted and dropped. Menus are read into a result of their own, on several threads when there
 * are many entries, and joined in payload order afterwards. Writing works on finished rows only
 * and joins a transaction that is already open.
 */
#include "data/sync/catalog_rows.h"

#include <QLoggingCategory>
#include <QSet>
#include <exception>
#include <future>

#include "core/errors.h"
#include "core/json_read.h"

namespace corvanta {

namespace {

// A list member of the payload: nothing when missing or null, an error when not a list.
const Json* _list(const Json& payload, const char* key) {
  // The JsonFields is a temporary, gone when this returns, so callers depend on the pointer
  // leading into the payload, which must outlive its use.
  return JsonFields(payload, "catalogue").list(key);
}

Q_LOGGING_CATEGORY(lcCatalog, "corvanta.sync.catalog")

template <typename F>
void _each(const Json* list, F&& f) {
  // A null list behaves like an empty one. The position handed to f counts from 0 and ends up in
  // error texts, so the third menu is reported as menu 2.
  if (!list) return;
  for (size_t i = 0; i < list->size(); ++i) f((*list)[i], static_cast<int64_t>(i));
}

// Runs one element's step; with a skip count, an element that breaks a rule is logged, counted
// and left out instead of failing the whole answer.
template <typename F>
void _element(int* skipped, F&& step) {
  // Without a counter the exception passes through untouched and ends the caller's read.
  if (!skipped) {
    step();
    return;
  }
  // Only InvalidDataException is absorbed; running out of memory, for example, still ends the
  // read. A step must add its row last, once the row is complete, or a skipped element would leave
  // a partial one behind.
  try {
    step();
  } catch (const InvalidDataException& error) {
    qCWarning(lcCatalog) << "catalogue element skipped:" << error.message();
    // A plain increment, so threads must not share a counter; catalogRows gives each menu its own.
    ++*skipped;
  }
}

// The id is read with no fallback, while name and sort order have one. The menu id comes from the
// enclosing menu, not from the entry itself.
CategoriesCompanion _category(const JsonFields& m, int64_t menuId, const ImageUrlResolver& image) {
  CategoriesCompanion row;
  row.id = m.integer("id");
  row.menuId = menuId;
  row.name = m.text("name").value_or(QString());
  row.namesJson = m.jsonText("names", "{}");
  row.imageUrl = image(m.text("image_url"));
  row.sortOrder = m.integerOrNull("sort_order").value_or(0);
  return row;
}

ItemsCompanion _item(const JsonFields& m, int64_t menuId, const ImageUrlResolver& image) {
  ItemsCompanion row;
  row.id = m.integer("id");
  row.menuId = menuId;
  // The link to a category is the entry's own value, since items are listed beside the categories
  // and not inside them. It is not checked against the categories that were read.
  row.categoryId = m.integerOrNull("menu_category_id");
  row.name = m.text("name").value_or(QString());
  row.namesJson = m.jsonText("names", "{}");
  row.imageUrl = image(m.text("image_url"));
  // No fallback to 0 here, so an item without a price stays distinct from one that costs nothing.
  row.priceCents = m.cents("price");
  row.sortOrder = m.integerOrNull("sort_order").value_or(0);
  // An item stays active unless the server says otherwise.
  row.isActive = m.flag("is_active").value_or(true);
  row.optionIdsJson = m.jsonText("option_ids", "[]");
  row.unit = m.text("unit").value_or(QStringLiteral("piece"));
  return row;
}

ItemOptionsCompanion _option(const JsonFields& m, int64_t menuId) {
  ItemOptionsCompanion row;
  row.id = m.integer("id");
  row.menuId = menuId;
  row.name = m.text("name").value_or(QString());
  row.namesJson = m.jsonText("names", "{}");
  // A missing delta counts as 0, which leaves the item's price unchanged.
  row.priceDeltaCents = m.cents("price_delta").value_or(0);
  row.isActive = m.flag("is_active").value_or(true);
  return row;
}

PosTablesCompanion _table(const JsonFields& m) {
  PosTablesCompanion row;
  row.id = m.integer("id");
  row.code = m.text("code").value_or(QString());
  row.name = m.text("name").value_or(QString());
  row.menuId = m.integerOrNull("menu_id");
  row.capacity = m.truncated("capacity");
  row.roomId = m.truncated("room_id");
  row.roomName = m.text("room_name");
  row.status = m.text("status").value_or(QStringLiteral("free"));
  // Stored as JSON text, with no fallback text, so a table without a reservation differs from one
  // with an empty reservation.
  row.reservationJson = m.jsonTextOrNull("reservation");
  return row;
}

StaffCompanion _staff(const JsonFields& m) {
  StaffCompanion row;
  row.id = m.integer("id");
  row.name = m.text("name").value_or(QString());
  row.role = m.text("role");
  // The permission has to be granted explicitly: a missing flag means no.
  row.canAcceptPayment = m.flag("can_accept_payment").value_or(false);
  return row;
}

AppointmentsCompanion _appointment(const JsonFields& m, const QDateTime& now) {
  // The three nested objects are flattened into columns of the one appointment row; the name of
  // the table object is stored as cabinName.
  const JsonFields practitioner = m.object("practitioner", "practitioner");
  const JsonFields table = m.object("table", "table");
  const JsonFields room = m.object("room", "room");
  AppointmentsCompanion row;
  row.id = m.integer("id");
  row.reference = m.text("reference");
  row.status = m.text("status").value_or(QStringLiteral("pending"));
  row.statusLabel = m.text("status_label");
  row.customerName = m.text("customer_name");
  row.phone = m.text("phone");
  row.reservedAt = m.time("reserved_at").value_or(now);
  row.endsAt = m.time("ends_at");
  row.practitionerId = practitioner.lenientInteger("id");
  row.practitionerName = practitioner.text("name");
  row.tableId = table.lenientInteger("id");
  row.cabinName = table.text("name");
  row.roomName = room.text("name");
  row.treatmentsJson = m.jsonText("treatments", "[]");
  row.priceCents = m.lenientCents("price");
  row.paymentStatus = m.text("payment_status");
  row.note = m.text("note");
  row.updatedAt = m.time("updated_at");
  return row;
}

ProductsCompanion _product(const JsonFields& m) {
  ProductsCompanion row;
  row.id = m.integer("id");
  row.name = m.text("name").value_or(QString());
  row.brand = m.text("brand");
  row.barcode = m.text("barcode");
  row.unit = m.text("unit").value_or(QStringLiteral("piece"));
  row.priceCents = m.lenientCents("price");
  row.updatedAt = m.time("updated_at");
  return row;
}

PrintersCompanion _printer(const JsonFields& m) {
  PrintersCompanion row;
  // Unlike the other builders, a missing id becomes 0 here. One such printer gets through, but a
  // second also gets 0 and printerRows treats it as a repeated id.
  row.id = m.truncated("id").value_or(0);
  row.name = m.text("name").value_or(QString());
  row.usage = m.text("usage");
  row.usageLabel = m.text("usage_label");
  row.isPreparation = m.flag("is_preparation").value_or(false);
  row.mode = m.text("mode");
  row.host = m.text("host");
  row.port = m.truncated("port");
  row.dots = m.truncated("dots");
  row.sortOrder = m.truncated("sort_order").value_or(0);
  row.language = m.text("language");
  row.arabicFontSize = m.truncated("arabic_font_size");
  // Each text is built once and stored in two columns, the second time as an optional.
  const QString categoryIds = m.jsonText("category_ids", "[]");
  const QString itemIds = m.jsonText("item_ids", "[]");
  row.categoryIdsJson = categoryIds;
  row.itemIdsJson = itemIds;
  row.categoryIds = std::optional<QString>(categoryIds);
  row.itemIds = std::optional<QString>(itemIds);
  // Reads back the usageLabel assigned above, so it must stay after that assignment.
  row.usageLabelFr = *row.usageLabel;
  row.updatedAt = m.time("updated_at");
  return row;
}

// Inside the caller's transaction the rows join it without a savepoint of their own: a
// savepoint makes SQLite copy every page it changes to a sub-journal first, which would double
// the writes of a full load, and the caller's rollback undoes everything anyway.
template <typename F>
void _inOneTransaction(Connection& c, F&& write) {
  if (c.inTransaction()) {
    write(c);
  } else {
    c.transaction(write);
  }
}

// A repeated id within the rows is no error: the later row wins. An item 7 listed under two menus
// ends up with the menu id of the second.
template <typename T, typename Rows>
void _insertAll(Connection& c, const T& table, const Rows& rows) {
  c.insertAll(table, rows, InsertMode::insertOrReplace);
}

// One menu with its categories, items and options; `skipped` as for catalogRows.
void _menuRows(const Json& element, int64_t i, const ImageUrlResolver& imageUrl, int* skipped,
               CatalogRows& out) {
  const JsonFields menu(element, "menu", i);
  if (!menu.isObject()) throw InvalidDataException(QStringLiteral("menu %1 is not a map").arg(i));
  MenusCompanion row;
  const int64_t menuId = menu.integer("id");
  row.id = menuId;
  row.name = menu.text("name").value_or(QString());
  row.namesJson = menu.jsonText("names", "{}");
  // All three lists are fetched before the menu is kept or an entry is read, so a list of the
  // wrong shape rejects the menu as a whole. A bad entry costs only itself when a skip counter is
  // given.
  const Json* categories = menu.list("categories");
  const Json* items = menu.list("items");
  const Json* options = menu.list("options");
  // The row is moved from here, which is why the entries below use the separate menuId and not
  // row.id.
  out.menus.push_back(std::move(row));
  _each(categories, [&](const Json& e, int64_t j) {
    _element(skipped, [&] {
      out.categories.push_back(_category(JsonFields(e, "category", j, &menu), menuId, imageUrl));
    });
  });
  _each(items, [&](const Json& e, int64_t j) {
    _element(skipped, [&] {
      out.items.push_back(_item(JsonFields(e, "item", j, &menu), menuId, imageUrl));
    });
  });
  _each(options, [&](const Json& e, int64_t j) {
    _element(skipped,
             [&] { out.options.push_back(_option(JsonFields(e, "option", j, &menu), menuId)); });
  });
}

// Below this many entries in all menus, threads cost more than they save.
constexpr size_t kParallelEntries = 2000;

// Only an estimate of the work, so wrong shapes are passed over; the real read reports them. Three
// menus with 20 categories, 600 items and 50 options each give 2010 entries, which reaches the
// threshold.
size_t _entriesOf(const Json& menus) {
  size_t n = 0;
  for (const Json& menu : menus) {
    if (!menu.is_object()) continue;
    for (const char* key : {"categories", "items", "options"}) {
      const auto it = menu.find(key);
      if (it != menu.end() && it->is_array()) n += it->size();
    }
  }
  return n;
}

}  // namespace

// For a large catalogue imageUrl is called from several threads at once, so it must not change
// shared state. Wrong shapes of the top-level lists throw even when a skip counter is given.
CatalogRows catalogRows(const Json& payload, const ImageUrlResolver& imageUrl, const QDateTime& now,
                        int* skipped) {
  CatalogRows rows;
  // Each menu is read whole before any of it is kept, so a bad menu leaves nothing behind; the
  // menus of a large catalogue are read on several threads at once, and kept in their order.
  const Json* menus = _list(payload, "menus");
  const size_t menuCount = menus ? menus->size() : 0;
  // One slot for each menu, sized before any thread starts: the threads write to different
  // elements, and the vectors never move under them.
  std::vector<CatalogRows> perMenu(menuCount);
  std::vector<int> skippedPerMenu(menuCount, 0);
  std::vector<std::exception_ptr> failures(menuCount);
  const auto readMenu = [&](size_t i) {
    // A failure is stored in the menu's slot instead of leaving the task, so the choice of which
    // one to report can wait until all menus are done.
    try {
      int* menuSkipped = skipped ? &skippedPerMenu[i] : nullptr;
      _element(menuSkipped, [&] {
        // Filled as a local and moved to its slot only when the menu is complete; a throw halfway
        // leaves the slot empty.
        CatalogRows read;
        _menuRows((*menus)[i], static_cast<int64_t>(i), imageUrl, menuSkipped, read);
        perMenu[i] = std::move(read);
      });
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  // The count is tested first, so a missing list, which gives a count of 0, is not dereferenced.
  const bool parallel = menuCount > 1 && _entriesOf(*menus) >= kParallelEntries;
  // Declared after the slots, hence destroyed before them. If starting a thread throws, the
  // futures already here wait for their tasks while the slots still exist.
  std::vector<std::future<void>> running;
  for (size_t i = 0; i < menuCount; ++i) {
    // The last menu is read on the calling thread, which would otherwise sit waiting: four menus
    // start three threads.
    if (parallel && i + 1 < menuCount) {
      running.push_back(std::async(std::launch::async, readMenu, i));
    } else {
      readMenu(i);
    }
  }
  // The slots may be read only after every task has ended.
  for (std::future<void>& f : running) f.get();
  // The first bad menu's error, as reading them in turn would have thrown.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  const auto append = [](auto& to, auto& from) {
    for (auto& r : from) to.push_back(std::move(r));
  };
  for (size_t i = 0; i < menuCount; ++i) {
    append(rows.menus, perMenu[i].menus);
    append(rows.categories, perMenu[i].categories);
    append(rows.items, perMenu[i].items);
    append(rows.options, perMenu[i].options);
    // Added to the caller's count, not assigned, so one counter can cover several calls.
    if (skipped) *skipped += skippedPerMenu[i];
  }
  _each(_list(payload, "tables"), [&](const Json& e, int64_t i) {
    _element(skipped, [&] { rows.tables.push_back(_table(JsonFields(e, "table", i))); });
  });
  _each(_list(payload, "staff"), [&](const Json& e, int64_t i) {
    _element(skipped, [&] { rows.staff.push_back(_staff(JsonFields(e, "staff member", i))); });
  });
  // A key that is present with null still creates an empty list, and writeCatalogRows then clears
  // the table. Only a missing key leaves the stored appointments alone; products work the same
  // way.
  if (payload.contains("appointments")) {
    rows.appointments.emplace();
    _each(_list(payload, "appointments"), [&](const Json& e, int64_t i) {
      _element(skipped, [&] {
        rows.appointments->push_back(_appointment(JsonFields(e, "appointment", i), now));
      });
    });
  }
  if (payload.contains("products")) {
    rows.products.emplace();
    _each(_list(payload, "products"), [&](const Json& e, int64_t i) {
      _element(skipped, [&] { rows.products->push_back(_product(JsonFields(e, "product", i))); });
    });
  }
  return rows;
}

std::optional<std::vector<PrintersCompanion>> printerRows(const Json& printers, int* skipped) {
  // No result and an empty result differ: given an empty list, writePrinters removes every stored
  // printer.
  if (!printers.is_array()) return std::nullopt;
  std::vector<PrintersCompanion> rows;
  QSet<int64_t> ids;
  _each(&printers, [&](const Json& e, int64_t i) {
    if (!e.is_object()) return;
    const auto preparation = e.find("is_preparation");
    // The type is tested before get, which throws on a value that is not a boolean.
    if (preparation != e.end() && preparation->is_boolean() && preparation->get<bool>()) return;
    _element(skipped, [&] {
      PrintersCompanion row = _printer(JsonFields(e, "printer", i));
      // Rejected here rather than by the insert, so that nothing is written at all.
      if (ids.contains(*row.id)) {
        throw InvalidDataException(
            QStringLiteral("printer %1: \"id\" repeats an earlier one").arg(i));
      }
      ids.insert(*row.id);
      rows.push_back(std::move(row));
    });
  });
  return rows;
}

// Menus, categories, items, options, tables and staff are only added or replaced, so rows the
// payload no longer has stay unless the caller emptied those tables first. Appointments and
// products are emptied here, before their insert.
void writeCatalogRows(Connection& c, const PosDatabase& db, const CatalogRows& rows) {
  _inOneTransaction(c, [&](Connection& tx) {
    _insertAll(tx, db.menus, rows.menus);
    _insertAll(tx, db.categories, rows.categories);
    _insertAll(tx, db.items, rows.items);
    _insertAll(tx, db.itemOptions, rows.options);
    _insertAll(tx, db.posTables, rows.tables);
    _insertAll(tx, db.staff, rows.staff);
    if (rows.appointments) {
      tx.removeAll(db.appointments);
      _insertAll(tx, db.appointments, *rows.appointments);
    }
    if (rows.products) {
      tx.removeAll(db.products);
      _insertAll(tx, db.products, *rows.products);
    }
  });
}

void writePrinters(Connection& c, const PosDatabase& db,
                   const std::vector<PrintersCompanion>& rows) {
  _inOneTransaction(c, [&](Connection& tx) {
    tx.removeAll(db.printers);
    // A plain insert, not a replace: it expects distinct ids, which printerRows ensures. An error
    // rolls back the removal too, as both share one transaction.
    for (const PrintersCompanion& row : rows) tx.insert(db.printers, row);
  });
}

}  // namespace corvanta
