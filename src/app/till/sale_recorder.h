#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/till/cart_state.h"
#include "app/till/payment_calculator.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "data/local/orders_repository.h"
#include "print/print_service.h"

namespace corvanta {

class AppStrings;
class ServiceRegistry;
struct SyncOutcome;

// Raises a busy count once when made and lowers it once, when released or destroyed, so an
// operation that fails midway never leaves the till marked busy.
class ActivityGuard {
 public:
  ActivityGuard(std::function<void()> raise, std::function<void()> lower);
  ~ActivityGuard();
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;

  void release();

 private:
  std::function<void()> _lower;
};

// When the printer-issue notice may show again: at most once every 300 seconds, for the whole
// run of the application (the till screen is made anew at each opening).
class PrinterNotice {
 public:
  static constexpr qint64 kSpacingSeconds = 300;

  explicit PrinterNotice(Clock clock = systemClock()) : _clock(std::move(clock)) {}
  void setClock(Clock clock) { _clock = std::move(clock); }

  // True when the notice may show now; the time is then taken as the last notice.
  bool take();

 private:
  Clock _clock;
  std::optional<QDateTime> _last;
};

// The notice text for a receipt that did not print, lines joined by "\n"; without any printer
// set up, that one is missing.
QString printerIssueMessage(const PrinterDiagnostic& diagnostic, const AppStrings& strings);

// The staff id a staff map holds: its numeric "id" (cut to an integer), else the numeric "id"
// of its "staff" map.
std::optional<int64_t> staffIdFrom(const std::optional<Json>& staff);
// Only the JSON value true of `logout_after_payment` in the settings map.
bool logoutAfterPaymentOn(const Json& settings);

// The services a sale is recorded with, held by value: the background step of a checkout
// outlives the till screen.
struct SaleServices {
  // Writes the order, its lines and its event and, when given, completes that appointment
  // with its event: one transaction. Answers the order's client UUID.
  std::function<QCoro::Task<QString>(NewOrder sale, std::optional<int64_t> appointment)> record;
  std::function<QCoro::Task<QString>()> receiptPrintMode;
  std::function<QCoro::Task<std::optional<Json>>()> storedStaff;
  std::function<std::optional<Json>()> staffState;
  // The signed-in member's stored cart as a sale leaves it (emptied, the menu kept), written in
  // the sale's own transaction.
  std::function<std::optional<StoredCart>()> emptiedCart;
  // Clears the live cart, once the sale is recorded.
  std::function<void()> clearCart;
  std::shared_ptr<PrintService> printService;
  std::function<QCoro::Task<SyncOutcome>()> syncOnce;
  std::shared_ptr<PrinterNotice> printerNotice;
};

SaleServices saleServicesOf(ServiceRegistry& registry);

// One sync pass that sends what was written before the call. A pass already under way may have
// read the outbox before a sale was written, so while `sync` answers skipped it is asked again
// every `pause`, until the pass under way is over.
QCoro::Task<SyncOutcome> passIncludingNow(
    std::function<QCoro::Task<SyncOutcome>()> sync,
    std::chrono::milliseconds pause = std::chrono::milliseconds(100));

// What the recorder asks of the till screen that started it.
struct SaleScreen {
  std::function<bool()> shown;
  // Ignored by a screen that has gone.
  std::function<void(bool)> setBusy;
};

// What the printer notice says, and whether no printer is set up at all (its action then
// leads to the printer settings).
struct PrinterIssue {
  QString message;
  bool noPrinter = false;
};

// Shows the printer notice with its settings action; the window's bar host, kept by the
// caller, may be gone by then (nothing shows).
using PrinterNoticeSink = std::function<void(const PrinterIssue& issue)>;

// The tender step: the outcome, or nothing when it was left.
using PaymentStep = std::function<QCoro::Task<std::optional<PaymentOutcome>>(int64_t totalCents)>;

// Checkout and hold of the open sale, without widgets.
class SaleRecorder {
 public:
  SaleRecorder() = delete;

  static CartLine toCartLine(const CartLineModel& line);
  // The order a cart makes, with its delivery: paid with `payment`, else held (the delivery
  // contact standing in for a customer who was not chosen).
  static NewOrder orderOf(const CartState& cart, std::optional<int64_t> waiterId,
                          const std::optional<PaymentOutcome>& payment,
                          std::optional<QString> receiptPrintMode);
  // The stored session's staff id, else the signed-in state's.
  static QCoro::Task<std::optional<int64_t>> currentStaffId(SaleServices services);

  // Pays and records the cart: the client UUID of the recorded order, or nothing when there
  // was nothing to record, the staff member may not take payment, the tender step was left or
  // the till went meanwhile. A failed recording throws and leaves the cart as it was.
  static QCoro::Task<std::optional<QString>> checkout(SaleServices services, CartStatePtr cart,
                                                      bool printReceipts, PaymentStep pay,
                                                      SaleScreen screen);
  // Records the cart as an open order: false when there was nothing to record. A failure
  // throws and leaves the cart as it was.
  static QCoro::Task<bool> hold(SaleServices services, CartStatePtr cart, SaleScreen screen);

  // After a checkout: the receipt (when printing is on; a failure shows the notice), one sync
  // pass, then the print queue's flush. Never throws.
  static QCoro::Task<> afterCheckout(SaleServices services, QString clientUuid, bool printReceipts,
                                     const AppStrings& strings, PrinterNoticeSink notice);
  // The same, started on a later turn of the event loop and not awaited.
  static void startAfterCheckout(SaleServices services, QString clientUuid, bool printReceipts,
                                 const AppStrings& strings, PrinterNoticeSink notice);
  // The notice when 300 seconds have passed since the last one.
  static QCoro::Task<> notifyPrinterIssueIfNeeded(SaleServices services, const AppStrings& strings,
                                                  PrinterNoticeSink notice);
};

}  // namespace corvanta
