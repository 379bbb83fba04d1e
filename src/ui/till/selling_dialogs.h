#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/till/item_adder.h"
#include "data/local/tables.h"

class QWidget;

namespace corvanta {

class AppStrings;

// The unit-price dialog over `context`'s window: the price typed on its keypad in cents, or
// nothing after Cancel, a dismissal or a text that is not a price (Valider stays off then).
QCoro::Task<std::optional<int64_t>> askUnitPrice(QWidget* context, const AppStrings& strings,
                                                 QString name, std::optional<int64_t> cents,
                                                 std::optional<QString> currency);

// The weight of a weighed item typed on the keypad, in `unit` (shown beside the field), when
// no scale reading gives it; nothing after Cancel or a dismissal.
QCoro::Task<std::optional<double>> askWeight(QWidget* context, const AppStrings& strings,
                                             QString name, QString unit);

// The option picker: the options ticked, in ticking order, and the free comment as typed;
// nothing after Cancel or a dismissal. `money` writes a delta as the till writes amounts.
QCoro::Task<std::optional<ChosenOptions>> pickOptions(QWidget* context, const AppStrings& strings,
                                                      QString name, std::vector<ItemOption> options,
                                                      std::function<QString(int64_t)> money);

// Asks before a sale is put on hold: true only for "Confirmer".
QCoro::Task<bool> confirmHold(QWidget* context, const AppStrings& strings);

}  // namespace corvanta
