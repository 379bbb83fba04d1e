#pragma once

#include <QCoro/QCoroTask>
#include <optional>
#include <vector>

#include "app/orders/orders_screen_model.h"
#include "i18n/app_strings.h"

class QWidget;

namespace corvanta {

class PosDatabase;

// The filter dialog, 480 px wide: its result, or none when closed otherwise.
QCoro::Task<std::optional<orderlist::OrderFilters>> showOrderFiltersDialog(
    QWidget* host, AppStrings strings, std::vector<StaffData> staff, Json deliveryMethods,
    orderlist::FilterState current, bool seesAll);

// The confirmation of a closing: the switch value when confirmed.
QCoro::Task<std::optional<bool>> showClosingDialog(QWidget* host, AppStrings strings,
                                                   ClosingKind kind, closing::ClosingTotals totals,
                                                   bool showItems, QString currency);

// A cabin, 0 for take-away, none when cancelled.
QCoro::Task<std::optional<int64_t>> showTableChoice(QWidget* host, AppStrings strings,
                                                    std::vector<PosTable> tables);

QCoro::Task<> showOrderDetailsDialog(QWidget* host, AppStrings strings, Order order,
                                     OrderDetails details, orderlist::NamesById tableNames,
                                     orderlist::NamesById staffNames, QString currency,
                                     QString ticketMode);

// The lines to move and the new order's table; none when cancelled.
QCoro::Task<std::optional<SplitRequest>> showSplitDialog(QWidget* host, AppStrings strings,
                                                         Order order, std::vector<OrderItem> lines,
                                                         std::vector<PosTable> tables,
                                                         QString currency);

}  // namespace corvanta
