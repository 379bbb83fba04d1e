#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/customers/customer_maps.h"
#include "app/orders/orders_screen_model.h"
#include "core/json_text.h"
#include "i18n/app_strings.h"

class QWidget;

namespace corvanta {

class Page;
class ServiceRegistry;

// How one screen opens another without knowing its class: every feature reaches the others
// through these, so a feature folder builds on itself and the shell alone. The root fills every
// one (`makeScreenRoutes`).
struct ScreenRoutes {
  // Each makes a new page, for the caller to push or put in place.
  std::function<Page*()> signIn;
  std::function<Page*()> pairing;
  std::function<Page*()> orders;
  std::function<Page*()> tables;
  std::function<Page*()> appointments;
  std::function<Page*()> till;
  std::function<Page*()> settings;
  std::function<Page*()> journal;
  std::function<Page*()> printerSettings;
  std::function<Page*()> ticketSettings;
  std::function<Page*()> scannerSettings;
  std::function<Page*()> catalog;
  std::function<Page*()> updates;

  // Dialogs and steps awaited over `host`.
  std::function<QCoro::Task<>(QWidget* host)> printQueue;
  std::function<QCoro::Task<bool>(QWidget* host, QString html, AppStrings strings)> ticketPreview;
  // The tender step of settling an unpaid order; nothing when left.
  std::function<QCoro::Task<std::optional<PaymentDetails>>(QWidget* host, SettleRequest request)>
      settlePayment;
  std::function<QCoro::Task<std::optional<CustomerSelection>>(
      QWidget* host, ServiceRegistry& registry, CustomerDialogStart start)>
      chooseCustomer;
  std::function<QCoro::Task<std::optional<DeliverySelection>>(
      QWidget* host, ServiceRegistry& registry, std::vector<Json> methods,
      DeliveryDialogStart start)>
      chooseDelivery;
};

// The process's routes, filled by `makeScreenRoutes` at first use.
ScreenRoutes& screenRoutes();

// Every route to its screen; defined by the root, the one place that knows every feature.
ScreenRoutes makeScreenRoutes();

}  // namespace corvanta
