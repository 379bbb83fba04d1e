/*
 * Gives tests of the orders screen a model wired to a real local database, repositories and
 * settings, with the sync pass, staff lookup, clock, printer and navigation driven by members the
 * test sets and reads. A test seeds rows with the add helpers, signs someone in, queues sync
 * outcomes and then builds the model. What the screen does afterwards shows in the counters, the
 * message and route lists, the recording printer and the outbox rows. The service and view
 * callbacks point back into the fixture, so a model must not outlive it.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app/orders/orders_screen_model.h"
#include "data/local/app_state_repository.h"
#include "data/local/orders_repository.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "data/local/settings_rows.h"
#include "data/sync/sync_worker.h"
#include "platform/secure_store_file.h"
#include "print/print_service.h"
#include "run_task.h"
#include "temp_data_dir.h"

namespace corvanta::test {

// Records what the screen asks of the printer; prints or previews as told.
class RecordingPrintService : public PrintService {
 public:
  using PrintService::PrintService;
  // The request is recorded whatever the answer, so a print told to fail still leaves its receipt
  // in the list.
  QCoro::Task<bool> printOrderReceipt(QString clientUuid, bool forceLocal) override {
    receipts.push_back({clientUuid, forceLocal});
    co_return printed;
  }
  QCoro::Task<bool> printDayReport(Json report) override {
    dayReports.push_back(report);
    co_return true;
  }
  QCoro::Task<bool> printSessionReport(Json report) override {
    sessionReports.push_back(report);
    co_return true;
  }
  // A closing's report: built here, written to the queue with the closing, printed by the
  // flush that follows a closing that happened.
  QCoro::Task<Json> reportTicket(bool day, Json report) override {
    // Copied before the next line moves the report away; in the other order the entry would hold a
    // moved-from value.
    built.push_back({day, report});
    auto building = PrintService::reportTicket(day, std::move(report));
    co_return co_await building;
  }
  QCoro::Task<std::optional<QString>> previewOrderReceipt(QString, const AppStrings&) override {
    ++previews;
    co_return preview;
  }
  // Hands each built report to the day or session list and empties built, so two built reports
  // give 2 and a second flush gives 0. The local count hides the member flag printed, which has no
  // say here.
  QCoro::Task<int> flush(bool) override {
    ++flushes;
    const int printed = int(built.size());
    for (auto& [day, report] : built) (day ? dayReports : sessionReports).push_back(report);
    built.clear();
    co_return printed;
  }

  struct Receipt {
    QString clientUuid;
    bool forceLocal;
  };
  std::vector<Receipt> receipts;
  std::vector<std::pair<bool, Json>> built;
  std::vector<Json> dayReports;
  std::vector<Json> sessionReports;
  int previews = 0;
  int flushes = 0;
  bool printed = true;
  std::optional<QString> preview = QStringLiteral("<html>ticket</html>");
};

// A real database and repositories, a scripted sync pass, an injected clock and a view that
// records what it is asked to show.
class OrdersFixture : public ::testing::Test {
 protected:
  // Declared first because the members below are constructed from it, and members are destroyed in
  // reverse order.
  std::shared_ptr<PosDatabase> db = std::make_shared<PosDatabase>();
  FileSecureStore store{testDataDir() + QStringLiteral("/secure")};
  std::shared_ptr<SettingsRepository> settings = std::make_shared<SettingsRepository>(*db, store);
  std::shared_ptr<AppStateRepository> appState = std::make_shared<AppStateRepository>(*db);
  OutboxRepository outbox{*db};
  std::shared_ptr<OrdersRepository> orders =
      std::make_shared<OrdersRepository>(*db, outbox, QStringLiteral("term-1"));
  std::shared_ptr<RecordingPrintService> print =
      std::make_shared<RecordingPrintService>(*db, *settings);

  // Results of the coming sync passes, taken from the front; once it is empty, a pass answers ok.
  std::deque<SyncOutcome> outcomes;
  int passes = 0;
  // The screen's view of who is signed in. signIn, _updateStaffIf and _signOut change it together
  // with the stored staff.
  std::optional<Json> staffState;
  Json config = Json::object();
  // 14:07 is wall-clock time in the machine's zone, then converted: at UTC+1 this holds 13:07 UTC.
  QDateTime now = QDateTime(QDate(2025, 3, 5), QTime(14, 7)).toUTC();
  std::vector<QString> messages;
  std::vector<QString> routes;
  int signOuts = 0;
  int staffFetches = 0;
  std::function<QCoro::Task<Json>(int64_t)> staffInfo;

  OrdersServices services() {
    OrdersServices s;
    s.database = db;
    s.settings = settings;
    s.appState = appState;
    s.orders = orders;
    s.print = print;
    // The lambda returns the task of a static coroutine instead of being one. A coroutine lambda
    // reads its captures from the closure, which may be gone when it resumes, while a parameter is
    // copied into the coroutine's frame.
    s.syncOnce = [this]() -> QCoro::Task<SyncOutcome> { return _pass(this); };
    s.staffInfo = [this](int64_t id) -> QCoro::Task<Json> {
      ++staffFetches;
      if (staffInfo) return staffInfo(id);
      return _noInfo();
    };
    s.terminalConfig = [this] { return config; };
    s.staffState = [this] { return staffState; };
    s.updateStaffIf = [this](int64_t id, Json fields) {
      return _updateStaffIf(this, id, std::move(fields));
    };
    s.signOut = [this] { return _signOut(this); };
    s.strings = [] { return AppStrings::of(QStringLiteral("fr")); };
    // Read at each call, so a test can move the time after the model is built.
    s.clock = [this] { return now; };
    return s;
  }
  OrdersScreenView view() {
    OrdersScreenView v;
    v.showMessage = [this](const QString& m, std::chrono::milliseconds) { messages.push_back(m); };
    v.toPairing = [this] { routes.push_back(QStringLiteral("PairingScreen")); };
    v.toLogin = [this] { routes.push_back(QStringLiteral("LoginScreen")); };
    v.resetToLogin = [this] { routes.push_back(QStringLiteral("LoginScreen")); };
    return v;
  }
  std::unique_ptr<OrdersScreenModel> model(OrdersScreenView v) {
    return std::make_unique<OrdersScreenModel>(services(), std::move(v));
  }
  std::unique_ptr<OrdersScreenModel> model() { return model(view()); }

  void signIn(Json staff) {
    runTask(settings->setStaff(staff));
    staffState = staff;
  }
  // An order row as the server or the till left it.
  // An order of this till's own unless the test says otherwise.
  Order addOrder(OrdersCompanion o) {
    // Only fields the test left absent are filled in, so an explicit value is kept.
    if (!o.createdAt.present()) o.createdAt = now;
    if (!o.madeHere.present()) o.madeHere = true;
    runTask(db->insert(db->orders, o));
    // The caller must have set clientUuid, since the stored row is found again by it.
    const QString uuid = o.clientUuid.value();
    return runTask(db->getSingle(select(db->orders).where(db->orders.clientUuid == uuid)));
  }
  Order addOpen(const QString& uuid, int64_t waiter, int64_t total = 1000) {
    OrdersCompanion o;
    o.clientUuid = uuid;
    o.waiterId = std::optional<int64_t>(waiter);
    o.totalCents = total;
    o.paymentStatus = QStringLiteral("unpaid");
    return addOrder(o);
  }
  // Without an item the line is a free one named "Free". A quantity of 3 at 250 gives a line total
  // of 750.
  void addLine(const QString& order, std::optional<int64_t> item, int64_t qty, int64_t price) {
    OrderItemsCompanion l;
    l.orderUuid = order;
    l.itemId = item;
    l.name = item ? QStringLiteral("Item %1").arg(*item) : QStringLiteral("Free");
    l.quantity = qty;
    l.unitPriceCents = std::optional<int64_t>(price);
    l.lineTotalCents = std::optional<int64_t>(price * qty);
    runTask(db->insert(db->orderItems, l));
  }
  void addSession(int64_t id, int64_t waiter, std::optional<int64_t> number,
                  std::optional<QDateTime> openedAt = {}) {
    SessionsCompanion s;
    s.id = id;
    s.clientUuid = std::optional<QString>(QStringLiteral("s-%1").arg(id));
    s.waiterId = std::optional<int64_t>(waiter);
    s.number = number;
    s.openedAt = openedAt;
    s.status = QStringLiteral("open");
    runTask(db->insert(db->sessions, s));
  }
  Order order(const QString& uuid) {
    return runTask(db->getSingle(select(db->orders).where(db->orders.clientUuid == uuid)));
  }
  // Rows created at the same instant fall back to row id, which keeps the order stable.
  std::vector<OutboxData> events(const QString& type) {
    return runTask(db->get(select(db->outbox)
                               .where(db->outbox.type == type)
                               .orderBy({db->outbox.createdAt.asc(), byRowid(db->outbox)})));
  }

 private:
  static QCoro::Task<SyncOutcome> _pass(OrdersFixture* f) {
    ++f->passes;
    SyncOutcome o{.ok = true};
    if (!f->outcomes.empty()) {
      o = f->outcomes.front();
      f->outcomes.pop_front();
    }
    co_return o;
  }
  static QCoro::Task<Json> _noInfo() { co_return Json::object(); }
  static QCoro::Task<bool> _updateStaffIf(OrdersFixture* f, int64_t id, Json fields) {
    auto storing = f->settings->updateStaffIf(id, std::move(fields));
    std::optional<Json> stored = co_await storing;
    // The copy in memory follows only a write that happened; a refused update leaves it alone and
    // answers false.
    if (stored) f->staffState = stored;
    co_return stored.has_value();
  }
  static QCoro::Task<> _signOut(OrdersFixture* f) {
    ++f->signOuts;
    auto clearing = f->settings->clearStaff();
    co_await clearing;
    // Reset after the stored staff is cleared, so the screen sees a signed-out state only once
    // storage agrees.
    f->staffState.reset();
  }
};

}  // namespace corvanta::test
