#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "data/local/pos_database.h"

namespace corvanta {

// An image path of the server as an absolute URL, or nothing.
using ImageUrlResolver = std::function<std::optional<QString>(const std::optional<QString>&)>;

// Every catalogue row of one payload, built whole before anything is written, so that one
// broken value leaves the tables exactly as they were.
struct CatalogRows {
  std::vector<MenusCompanion> menus;
  std::vector<CategoriesCompanion> categories;
  std::vector<ItemsCompanion> items;
  std::vector<ItemOptionsCompanion> options;
  std::vector<PosTablesCompanion> tables;
  std::vector<StaffCompanion> staff;
  // Present when the payload carries the key: the table is then replaced whole.
  std::optional<std::vector<AppointmentsCompanion>> appointments;
  std::optional<std::vector<ProductsCompanion>> products;
};

// The rows of "menus" (with their categories, items and options), "tables", "staff",
// "appointments" and "products". `now` stands in for an appointment time that cannot be read.
// Throws InvalidDataException at the first value that breaks its rule; given `skipped`, an
// element (a menu with its entries, or one entry) that breaks one is logged, counted there and
// left out instead, and only a member of the wrong shape throws.
CatalogRows catalogRows(const Json& payload, const ImageUrlResolver& imageUrl, const QDateTime& now,
                        int* skipped = nullptr);

// The printers to store from the payload's "printers": nothing when it is not a list (the stored
// printers stay). Preparation printers and members that are not objects are left out; a
// broken value or a repeated id throws InvalidDataException.
std::optional<std::vector<PrintersCompanion>> printerRows(const Json& printers,
                                                          int* skipped = nullptr);

// Insert or replace by id, in one transaction, or as part of the caller's when one is open.
void writeCatalogRows(Connection& c, const PosDatabase& db, const CatalogRows& rows);
// Every stored printer replaced by these, in one transaction (or the caller's).
void writePrinters(Connection& c, const PosDatabase& db,
                   const std::vector<PrintersCompanion>& rows);

}  // namespace corvanta
