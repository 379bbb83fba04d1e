/*
 * Fills the table of factories and openers through which screens reach one another, so a caller
 * needs the table and not the header of the screen it opens. Page entries build a new screen at
 * each call; the others open a dialog or, for settling an order, run the payment screen and turn
 * its outcome into payment details. Nothing is built until an entry is called.
 */
#include "app/shell/service_registry.h"
#include "ui/customers/customer_dialog.h"
#include "ui/customers/delivery_dialog.h"
#include "ui/journal/session_journal_screen.h"
#include "ui/orders/orders_screen.h"
#include "ui/printing/print_queue_dialog.h"
#include "ui/printing/printer_settings_screen.h"
#include "ui/printing/scanner_settings_screen.h"
#include "ui/printing/ticket_preview_dialog.h"
#include "ui/printing/ticket_settings_screen.h"
#include "ui/settings/login_screen.h"
#include "ui/settings/pairing_screen.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/navigator.h"
#include "ui/shell/page.h"
#include "ui/shell/screen_routes.h"
#include "ui/tables/appointments_screen.h"
#include "ui/tables/tables_screen.h"
#include "ui/till/catalog_screen.h"
#include "ui/till/payment_screen.h"
#include "ui/till/sales_screen.h"
#include "ui/update/updates_screen.h"

namespace corvanta {

namespace {

// The returned function captures nothing and gives each caller its own screen, made without a
// parent: the caller has to hand it to the navigator or own it.
template <class Screen>
std::function<Page*()> _make() {
  return [] { return new Screen; };
}

// Settling an unpaid order takes the same tender step as a sale.
QCoro::Task<std::optional<PaymentDetails>> _settleOnThePaymentScreen(QWidget* context,
                                                                     SettleRequest request) {
  // A context that is null or not a Page leads to no navigator, and the answer is none, the same
  // as when the payment screen ends without an outcome.
  auto* page = qobject_cast<Page*>(context);
  Navigator* nav = page ? page->navigator() : nullptr;
  if (!nav) co_return std::nullopt;
  PaymentSetup setup;
  setup.totalCents = request.order.totalCents;
  setup.currency = request.currency;
  setup.currencies = request.currencies;
  setup.paymentCurrencies = request.paymentCurrencies;
  auto asking = PaymentScreen::ask(nav, std::move(setup));
  const std::optional<PaymentOutcome> outcome = co_await asking;
  if (!outcome) co_return std::nullopt;
  // The method goes over as its name; the amounts, the currency and the rate are copied as they
  // come.
  PaymentDetails details;
  details.paymentMethod = paymentMethodName(outcome->method);
  details.cashCents = outcome->cashCents;
  details.cardCents = outcome->cardCents;
  details.paidCurrency = outcome->paidCurrency;
  details.paidAmount = outcome->paidAmount;
  details.exchangeRate = outcome->exchangeRate;
  co_return details;
}

}  // namespace

ScreenRoutes makeScreenRoutes() {
  ScreenRoutes routes;
  routes.signIn = _make<LoginScreen>();
  routes.pairing = _make<PairingScreen>();
  routes.orders = _make<OrdersScreen>();
  routes.tables = _make<TablesScreen>();
  routes.appointments = _make<AppointmentsScreen>();
  routes.till = _make<SalesScreen>();
  routes.settings = _make<SettingsScreen>();
  routes.journal = _make<SessionJournalScreen>();
  routes.printerSettings = _make<PrinterSettingsScreen>();
  routes.ticketSettings = _make<TicketSettingsScreen>();
  routes.scannerSettings = _make<ScannerSettingsScreen>();
  routes.catalog = _make<CatalogScreen>();
  routes.updates = _make<UpdatesScreen>();
  routes.printQueue = [](QWidget* host) { return showPrintQueueDialog(host); };
  routes.ticketPreview = showTicketPreviewDialog;
  routes.settlePayment = _settleOnThePaymentScreen;
  routes.chooseCustomer = CustomerDialog::open;
  routes.chooseDelivery = DeliveryDialog::open;
  return routes;
}

}  // namespace corvanta
