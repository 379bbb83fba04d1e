/*
 * Turns a cart into a recorded order, paid through checkout() or unpaid through hold(), then
 * prints, syncs and flushes the print queue in the background. Both paths build the order with
 * orderOf(), attach the stored cart in its emptied form, await the recording and only then clear
 * the live cart, so a throw keeps the sale on screen. SaleServices is passed by value into each
 * coroutine, which therefore needs nothing from the caller's frame to reach its services.
 * ActivityGuard balances the busy state on every way out, and afterCheckout() contains the failure
 * of each follow-up step.
 */
#include "app/till/sale_recorder.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/staff_controller.h"
#include "app/till/cart_controller.h"
#include "app/till/till_layout.h"
#include "app/till/till_sync.h"
#include "core/json_read.h"
#include "data/local/settings_repository.h"
#include "data/sync/sync_worker.h"
#include "i18n/app_strings.h"

namespace corvanta {

ActivityGuard::ActivityGuard(std::function<void()> raise, std::function<void()> lower)
    : _lower(std::move(lower)) {
  // If raise throws, the constructor has not finished and the destructor does not run, so lower is
  // not called either.
  if (raise) raise();
}

ActivityGuard::~ActivityGuard() { release(); }

void ActivityGuard::release() {
  if (!_lower) return;
  auto lower = std::move(_lower);
  // Emptied before the call, because a moved-from std::function has no guaranteed state. A second
  // release(), the destructor or a call made from within lower then finds nothing to run.
  _lower = nullptr;
  lower();
}

bool PrinterNotice::take() {
  const QDateTime now = _clock();
  // A negative gap means the clock was set back, and the notice is then due at once; otherwise it
  // would stay silent until the clock caught up. At 299 seconds it is refused, at 300 allowed. A
  // refusal leaves _last alone, so repeated failures do not prolong the silence.
  if (_last && _last->msecsTo(now) < kSpacingSeconds * 1000 && _last->msecsTo(now) >= 0) {
    return false;
  }
  _last = now;
  return true;
}

QString printerIssueMessage(const PrinterDiagnostic& diagnostic, const AppStrings& strings) {
  if (!diagnostic.configured) {
    return strings.printerNotConfigured() + QLatin1Char('\n') + strings.printerNotConfiguredHint();
  }
  QStringList lines{strings.printerUnreachable(), strings.printerTicketQueued()};
  if (diagnostic.connection == QLatin1String("usb")) {
    lines << strings.printerUsbHint();
  } else if (diagnostic.connection == QLatin1String("bluetooth")) {
    // Any connection other than USB or Bluetooth is treated as a network one, so only from here on
    // does the host matter.
    lines << strings.printerBluetoothHint();
  } else if (!diagnostic.host || diagnostic.host->isEmpty()) {
    lines << strings.printerNoHost();
  } else {
    // sameSubnet has three states: empty when it could not be told, otherwise true or false.
    // Testing the optional before its value keeps "unknown" apart from "different".
    if (!diagnostic.sameSubnet) {
      lines << strings.printerNetworkUnknown();
    } else {
      lines << (*diagnostic.sameSubnet ? strings.printerSameNetwork()
                                       : strings.printerDifferentNetwork());
    }
    if (diagnostic.terminalIp && !diagnostic.terminalIp->isEmpty()) {
      lines << strings.terminalIpLabel() + QStringLiteral(": ") + *diagnostic.terminalIp;
    }
    // The branch above has ruled out a missing host, so it can be dereferenced here even when
    // hostIpv4 is set, as value_or evaluates its argument either way.
    const QString printer = diagnostic.hostIpv4.value_or(*diagnostic.host);
    if (!printer.isEmpty()) lines << strings.printerIpLabel() + QStringLiteral(": ") + printer;
  }
  return lines.join(QLatin1Char('\n'));
}

std::optional<int64_t> staffIdFrom(const std::optional<Json>& staff) {
  if (!staff || !staff->is_object()) return std::nullopt;
  // An "id" that is not a number does not end the search: {"id":"7","staff":{"id":7}} still gives
  // 7 through the inner map, while {"id":"7"} alone gives nothing.
  if (const Json* id = presentMember(*staff, "id"); id && id->is_number()) {
    return lenientInteger(*id);
  }
  const Json* inner = presentMember(*staff, "staff");
  if (!inner || !inner->is_object()) return std::nullopt;
  const Json* id = presentMember(*inner, "id");
  if (!id || !id->is_number()) return std::nullopt;
  return lenientInteger(*id);
}

bool logoutAfterPaymentOn(const Json& settings) {
  if (!settings.is_object()) return false;
  const Json* flag = presentMember(settings, "logout_after_payment");
  return flag && flag->is_boolean() && flag->get<bool>();
}

SaleServices saleServicesOf(ServiceRegistry& registry) {
  // The callbacks can be called after the registry is destroyed. The QPointer is null by then and
  // they answer nothing, while the repositories are held by shared pointer and stay usable.
  QPointer<ServiceRegistry> r(&registry);
  std::shared_ptr<OrdersRepository> orders = registry.ordersProvider.shared();
  std::shared_ptr<SettingsRepository> settings = registry.settingsProvider.shared();
  SaleServices s;
  s.record = [orders](NewOrder sale, std::optional<int64_t> appointment) {
    return orders->createOrder(std::move(sale), appointment);
  };
  s.receiptPrintMode = [settings] { return settings->receiptPrintMode(); };
  s.storedStaff = [settings]() -> QCoro::Task<std::optional<Json>> {
    // The capture belongs to the lambda object and not to the coroutine's frame, so it is read
    // before the suspension and not touched afterwards.
    auto reading = settings->staff();
    std::optional<Json> staff = co_await reading;
    co_return staff;
  };
  s.staffState = [r]() -> std::optional<Json> {
    if (!r) return std::nullopt;
    return r->staffProvider().state();
  };
  s.emptiedCart = [r]() -> std::optional<StoredCart> {
    if (!r) return std::nullopt;
    return r->cartProvider().emptiedStore();
  };
  s.clearCart = [r] {
    if (r) r->cartProvider().clear();
  };
  s.printService = registry.printServiceProvider.shared();
  // Wrapped so that a sale recorded while another pass is running still gets a pass of its own.
  // The function is fetched now, so this lambda needs no registry pointer.
  s.syncOnce = [sync = tillServicesOf(registry).syncOnce] { return passIncludingNow(sync); };
  s.printerNotice = registry.printerNotice;
  return s;
}

QCoro::Task<SyncOutcome> passIncludingNow(std::function<QCoro::Task<SyncOutcome>()> sync,
                                          std::chrono::milliseconds pause) {
  // A pass ends within its requests' own time limits; this only bounds a pass that never does.
  constexpr auto kLongest = std::chrono::minutes(5);
  SyncOutcome outcome;
  // Only the pauses are counted, not the time spent inside sync(): at 100 ms that is up to 3000
  // attempts. The pause must be above 0, or the bound is never reached. When it is reached, the
  // last skipped outcome is returned.
  for (auto waited = std::chrono::milliseconds(0); waited < kLongest; waited += pause) {
    auto passing = sync();
    outcome = co_await passing;
    if (!outcome.skipped) break;
    auto waiting = QCoro::sleepFor(pause);
    co_await waiting;
  }
  co_return outcome;
}

CartLine SaleRecorder::toCartLine(const CartLineModel& line) {
  CartLine out;
  out.itemId = line.itemId;
  out.name = line.name;
  out.quantity = line.quantity;
  out.unitPriceCents = line.unitPriceCents;
  out.menuId = line.menuId;
  out.optionIds.assign(line.optionIds.begin(), line.optionIds.end());
  out.weight = line.weight;
  out.unit = line.unit;
  out.comment = line.comment;
  out.practitionerId = line.practitionerId;
  return out;
}

NewOrder SaleRecorder::orderOf(const CartState& cart, std::optional<int64_t> waiterId,
                               const std::optional<PaymentOutcome>& payment,
                               std::optional<QString> receiptPrintMode) {
  NewOrder sale;
  sale.customerId = cart.customerId;
  sale.customerName = cart.customerName;
  sale.customerPhone = cart.customerPhone;
  // Only a held order borrows the delivery contact, field by field. A paid one keeps its customer
  // fields as the cart has them and carries the contact in its delivery data alone.
  if (!payment) {
    if (!sale.customerName) sale.customerName = cart.deliveryCustomerName;
    if (!sale.customerPhone) sale.customerPhone = cart.deliveryPhone;
  }
  for (const CartLineModel& line : cart.lines) sale.lines.push_back(toCartLine(line));
  sale.marketingConsent = cart.marketingConsent;
  sale.menuId = cart.menuId;
  // The cart's own menu wins, otherwise that of the first line that has one: lines with none, 4
  // and 7 give 4.
  for (const CartLineModel& line : cart.lines) {
    if (sale.menuId) break;
    sale.menuId = line.menuId;
  }
  sale.paymentStatus = payment ? QStringLiteral("paid") : QStringLiteral("unpaid");
  sale.reservationId = cart.reservationId;
  sale.tableId = cart.tableId;
  sale.waiterId = waiterId;
  sale.delivery = {cart.deliveryMethodId,     cart.deliveryMethodKey, cart.deliveryMethodName,
                   cart.deliveryCustomerName, cart.deliveryPhone,     cart.deliveryAddress};
  // The same optional decides the status above and these fields, so an unpaid order carries no
  // payment and ignores the print mode passed in.
  if (payment) {
    sale.payment.paymentMethod = paymentMethodName(payment->method);
    sale.payment.cashCents = payment->cashCents;
    sale.payment.cardCents = payment->cardCents;
    sale.payment.paidCurrency = payment->paidCurrency;
    sale.payment.paidAmount = payment->paidAmount;
    sale.payment.exchangeRate = payment->exchangeRate;
    sale.receiptPrintMode = std::move(receiptPrintMode);
  }
  return sale;
}

QCoro::Task<std::optional<int64_t>> SaleRecorder::currentStaffId(SaleServices services) {
  auto reading = services.storedStaff();
  const std::optional<Json> stored = co_await reading;
  // A stored session without a usable id also falls through to the live state, not just a missing
  // one.
  if (const std::optional<int64_t> id = staffIdFrom(stored)) co_return id;
  co_return staffIdFrom(services.staffState ? services.staffState() : std::nullopt);
}

QCoro::Task<std::optional<QString>> SaleRecorder::checkout(SaleServices services, CartStatePtr cart,
                                                           bool printReceipts, PaymentStep pay,
                                                           SaleScreen screen) {
  if (!cart || cart->isEmpty()) co_return std::nullopt;
  // The right is read again: the staff member may have changed since the button was drawn.
  if (!staffMayTakePayment(services.staffState ? services.staffState() : std::nullopt)) {
    co_return std::nullopt;
  }
  // Whose stored cart this is, taken with the cart itself.
  const std::optional<StoredCart> emptied =
      services.emptiedCart ? services.emptiedCart() : std::nullopt;
  // The coroutine keeps its own hold on this cart, so the cart that is priced here is also the one
  // recorded below, whatever the screen shows after the tender step.
  auto paying = pay(cart->totalCents());
  const std::optional<PaymentOutcome> outcome = co_await paying;
  // The last point where the sale can be dropped quietly. Past it, the recording goes on even if
  // the screen closes.
  if (!outcome || !screen.shown()) co_return std::nullopt;

  // The first lambda runs inside the constructor, so a reference is enough; the second is kept
  // until release and carries its own copy of the screen.
  ActivityGuard busy([&screen] { screen.setBusy(true); }, [screen] { screen.setBusy(false); });
  // With printing off the order states "none" explicitly, unlike a held order, which has no mode.
  std::optional<QString> mode = QStringLiteral("none");
  if (printReceipts) {
    auto reading = services.receiptPrintMode();
    mode = co_await reading;
  }
  auto finding = currentStaffId(services);
  const std::optional<int64_t> waiter = co_await finding;
  NewOrder sale = orderOf(*cart, waiter, outcome, mode);
  // Sent with the order so that the sale and the emptying of the stored cart succeed or fail
  // together. Written separately, an interruption between the two could bring back a cart already
  // sold.
  sale.emptiedCart = emptied;
  auto recording = services.record(std::move(sale), cart->reservationId);
  const QString clientUuid = co_await recording;
  // Reached only when the recording did not throw. On a throw the cart stays and the guard's
  // destructor lowers the busy state.
  services.clearCart();
  busy.release();
  co_return clientUuid;
}

QCoro::Task<bool> SaleRecorder::hold(SaleServices services, CartStatePtr cart, SaleScreen screen) {
  if (!cart || cart->isEmpty()) co_return false;
  ActivityGuard busy([&screen] { screen.setBusy(true); }, [screen] { screen.setBusy(false); });
  // Taken before the first co_await, so a change of signed-in member during the wait cannot cause
  // another member's cart to be emptied.
  const std::optional<StoredCart> emptied =
      services.emptiedCart ? services.emptiedCart() : std::nullopt;
  auto finding = currentStaffId(services);
  const std::optional<int64_t> waiter = co_await finding;
  NewOrder sale = orderOf(*cart, waiter, std::nullopt, std::nullopt);
  sale.emptiedCart = emptied;
  // The order keeps its reservationId from orderOf(), but no appointment is passed, so holding a
  // sale does not complete it as checkout() does.
  auto recording = services.record(std::move(sale), std::nullopt);
  co_await recording;
  services.clearCart();
  busy.release();
  co_return true;
}

QCoro::Task<> SaleRecorder::notifyPrinterIssueIfNeeded(SaleServices services,
                                                       const AppStrings& strings,
                                                       PrinterNoticeSink notice) {
  // The slot is used up before the diagnosis is awaited, so a second failure arriving meanwhile
  // neither starts another diagnosis nor shows a second notice.
  if (!services.printerNotice || !services.printerNotice->take()) co_return;
  auto diagnosing = services.printService->diagnosePrinter();
  const PrinterDiagnostic diagnostic = co_await diagnosing;
  if (notice)
    notice(PrinterIssue{printerIssueMessage(diagnostic, strings), !diagnostic.configured});
}

QCoro::Task<> SaleRecorder::afterCheckout(SaleServices services, QString clientUuid,
                                          bool printReceipts, const AppStrings& strings,
                                          PrinterNoticeSink notice) {
  // Each step runs whatever the one before it did.
  if (printReceipts && services.printService) {
    try {
      auto printing = services.printService->printOrderReceipt(clientUuid);
      const bool printed = co_await printing;
      // A false answer leads to the notice, whereas an exception is only reported: co_await is not
      // allowed inside a catch handler.
      if (!printed) {
        auto notifying = notifyPrinterIssueIfNeeded(services, strings, notice);
        co_await notifying;
      }
    } catch (...) {
      reportDetachedError(QStringLiteral("ticket de caisse"), std::current_exception());
    }
  }
  if (services.syncOnce) {
    try {
      auto syncing = services.syncOnce();
      co_await syncing;
    } catch (...) {
      reportDetachedError(QStringLiteral("synchronisation après vente"), std::current_exception());
    }
  }
  // Runs even when this sale prints no receipt, since earlier tickets may still be waiting in the
  // queue.
  if (services.printService) {
    try {
      auto flushing = services.printService->flush();
      co_await flushing;
    } catch (...) {
      reportDetachedError(QStringLiteral("file d'impression"), std::current_exception());
    }
  }
}

void SaleRecorder::startAfterCheckout(SaleServices services, QString clientUuid, bool printReceipts,
                                      const AppStrings& strings, PrinterNoticeSink notice) {
  // The strings are copied: the step may outlive the language of the moment.
  auto text = std::make_shared<const AppStrings>(strings);
  QTimer::singleShot(0, [services = std::move(services), clientUuid = std::move(clientUuid),
                         printReceipts, text, notice = std::move(notice)]() mutable {
    // The coroutine takes everything as parameters, which are kept in its frame; captures would
    // vanish with the timer's lambda at the first suspension. Holding t there also keeps alive the
    // strings that afterCheckout() receives by reference.
    auto step = [](SaleServices s, QString uuid, bool print, std::shared_ptr<const AppStrings> t,
                   PrinterNoticeSink n) -> QCoro::Task<> {
      auto running = afterCheckout(std::move(s), std::move(uuid), print, *t, std::move(n));
      co_await running;
    };
    // Moving out of the captures is fine because a single shot runs this lambda once.
    detach(step(std::move(services), std::move(clientUuid), printReceipts, text, std::move(notice)),
           QStringLiteral("après vente"));
  });
}

}  // namespace corvanta
