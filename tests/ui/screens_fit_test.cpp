#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QToolButton>

#include "app/cart_controller.h"
#include "app/staff_controller.h"
#include "app/terminal_config_controller.h"
#include "data/local/settings_repository.h"
#include "layout_check.h"
#include "screen_fixture.h"
#include "ui/appointments_screen.h"
#include "ui/catalog_screen.h"
#include "ui/login_screen.h"
#include "ui/orders_list_model.h"
#include "ui/orders_screen.h"
#include "ui/pairing_screen.h"
#include "ui/payment_screen.h"
#include "ui/printer_settings_screen.h"
#include "ui/sales_screen.h"
#include "ui/scanner_settings_screen.h"
#include "ui/session_journal_screen.h"
#include "ui/settings_screen.h"
#include "ui/tables_screen.h"
#include "ui/ticket_settings_screen.h"
#include "ui/updates_screen.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::processEventsFor;
using test::runTask;
using test::waitUntil;

// Every screen and dialog of a salon's day, laid out at the smallest and the largest screen
// the till serves, in French and in Arabic: nothing outside the window, nothing under another
// control, no text cut, no target under 48 pixels. Each layout is saved under build/screens/.
class ScreensFitTest : public test::PairedScreenFixture {
 protected:
  struct Form {
    QSize size;
    QString language;
    QString tag() const {
      return language + QStringLiteral("_%1x%2").arg(size.width()).arg(size.height());
    }
  };

  static std::vector<Form> forms() {
    std::vector<Form> all;
    for (const QSize size : {QSize(1024, 600), QSize(1920, 1080)}) {
      for (const char* language : {"fr", "ar"})
        all.push_back({size, QString::fromLatin1(language)});
    }
    return all;
  }

  void SetUp() override {
    PairedScreenFixture::SetUp();
    seed();
  }

  void seed() {
    const Json manager{{"id", 1},
                       {"name", "Samira Benali"},
                       {"role", "manager"},
                       {"work_mode", "counter"},
                       {"can_view_all_orders", true},
                       {"can_close_session", true},
                       {"permissions", Json::array({"view_session_journal", "print_sessions"})}};
    runTask(settings().setStaff(manager));
    runTask(registry->staffProvider().set(manager));
    runTask(settings().saveTerminalConfig(Json{
        {"currency", "MAD"},
        {"currencies", Json::array({{{"code", "MAD"}, {"rate", 1}, {"decimals", 2}},
                                    {{"code", "EUR"}, {"rate", 10.8}, {"decimals", 2}}})},
        {"payment_currencies", Json::array({"MAD", "EUR"})},
        {"delivery_methods",
         Json::array(
             {{{"id", 4}, {"key", "glovo"}, {"name", "Livraison Glovo"}, {"is_delivery", true}},
              {{"id", 5},
               {"key", "counter"},
               {"name", "Retrait au comptoir"},
               {"is_delivery", false}}})},
        {"settings", {{"manual_price", true}}}}));
    runTask(registry->terminalConfigProvider().load());

    MenusCompanion menu;
    menu.id = 1;
    menu.name = QStringLiteral("Carte du salon");
    runTask(db.insert(db.menus, menu));
    for (auto [id, name] : {std::pair{10, "Coiffure"}, {11, "Soins du visage et du corps"}}) {
      CategoriesCompanion c;
      c.id = id;
      c.menuId = int64_t(1);
      c.name = QString::fromUtf8(name);
      runTask(db.insert(db.categories, c));
    }
    const char* names[] = {"Shampoing et brushing",
                           "Coupe femme",
                           "Coloration racines",
                           "Soin hydratant à l'argan",
                           "Manucure classique",
                           "Pédicure spa",
                           "Hammam traditionnel au savon noir",
                           "Épilation des sourcils"};
    for (int i = 0; i < 8; ++i) {
      ItemsCompanion row;
      row.id = 100 + i;
      row.menuId = 1;
      row.categoryId = std::optional<int64_t>(10 + i % 2);
      row.name = QString::fromUtf8(names[i]);
      row.priceCents = std::optional<int64_t>(12000 + 1000 * i);
      row.sortOrder = int64_t(i);
      runTask(db.insert(db.items, row));
    }
    for (auto [id, name, room] : {std::tuple{1, "Cabine Jasmin", "Salon"},
                                  {2, "Cabine Fleur d'oranger", "Espace bien-être"},
                                  {3, "Cabine Argan", "Espace bien-être"},
                                  {4, "Cabine 4", "Salon"}}) {
      PosTablesCompanion t;
      t.id = id;
      t.code = QStringLiteral("C%1").arg(id);
      t.name = QString::fromUtf8(name);
      t.roomName = std::optional<QString>(QString::fromUtf8(room));
      runTask(db.insert(db.posTables, t));
    }
    StaffCompanion staff;
    staff.id = 1;
    staff.name = QStringLiteral("Samira Benali");
    runTask(db.insert(db.staff, staff));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    SessionsCompanion session;
    session.id = 1;
    session.clientUuid = std::optional<QString>(QStringLiteral("s-1"));
    session.waiterId = std::optional<int64_t>(1);
    session.number = std::optional<int64_t>(12);
    session.openedAt = std::optional<QDateTime>(now.addSecs(-3600));
    session.status = QStringLiteral("open");
    runTask(db.insert(db.sessions, session));
    BusinessDaysCompanion day;
    day.id = 1;
    day.clientUuid = std::optional<QString>(QStringLiteral("d-1"));
    day.date = now.toLocalTime().date().toString(Qt::ISODate);
    day.status = QStringLiteral("open");
    runTask(db.insert(db.businessDays, day));
    for (int i = 0; i < 6; ++i) {
      OrdersCompanion o;
      o.clientUuid = QStringLiteral("o%1").arg(i);
      o.localNumber = std::optional<QString>(QStringLiteral("T1-%1").arg(i + 1));
      o.waiterId = std::optional<int64_t>(1);
      o.staffSessionId = std::optional<int64_t>(1);
      o.totalCents = 12500 + i * 1000;
      o.paymentStatus = i % 3 == 0 ? QStringLiteral("paid") : QStringLiteral("unpaid");
      if (i % 2 == 0) o.tableId = std::optional<int64_t>(1 + i % 4);
      if (i == 1) {
        o.deliveryMethodId = std::optional<int64_t>(4);
        o.deliveryMethodName = std::optional<QString>(QStringLiteral("Livraison Glovo"));
        o.deliveryCustomerName = std::optional<QString>(QStringLiteral("Marie Dupont"));
        o.deliveryPhone = std::optional<QString>(QStringLiteral("0612345678"));
      }
      o.createdAt = now.addSecs(-60 * i);
      runTask(db.insert(db.orders, o));
      OrderItemsCompanion line;
      line.orderUuid = o.clientUuid.value();
      line.itemId = std::optional<int64_t>(100 + i);
      line.name = QString::fromUtf8(names[i]);
      line.quantity = 1 + i % 3;
      line.unitPriceCents = std::optional<int64_t>(12000);
      runTask(db.insert(db.orderItems, line));
    }
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDate today = QDateTime::currentDateTime().toTimeZone(zone).date();
    for (int i = 0; i < 3; ++i) {
      AppointmentsCompanion a;
      a.id = 1 + i;
      a.reservedAt = QDateTime(today, QTime(9 + 2 * i, 30), zone);
      a.endsAt = std::optional<QDateTime>(QDateTime(today, QTime(10 + 2 * i, 15), zone));
      a.status = i == 0 ? QStringLiteral("confirmed") : QStringLiteral("seated");
      a.customerName = std::optional<QString>(QStringLiteral("Nora Alami"));
      a.phone = std::optional<QString>(QStringLiteral("0612345678"));
      a.practitionerName = std::optional<QString>(QStringLiteral("Salma"));
      a.cabinName = std::optional<QString>(QStringLiteral("Cabine Jasmin"));
      a.roomName = std::optional<QString>(QStringLiteral("Salon"));
      a.treatmentsJson = QStringLiteral(
          R"([{"menu_item_id":100,"name":"Shampoing et brushing"},{"name":"Gommage au savon noir"}])");
      a.priceCents = std::optional<int64_t>(45000);
      runTask(db.insert(db.appointments, a));
    }
  }

  // A sale of five lines, one with options and a comment, delivered by Glovo.
  void fillCart() {
    CartController& cart = registry->cartProvider();
    for (int i = 0; i < 5; ++i) {
      CartLineModel line;
      line.itemId = 100 + i;
      line.name = i == 3 ? QStringLiteral("Soin hydratant à l'argan") : QStringLiteral("Brushing");
      line.unitPriceCents = 35000 + 100 * i;
      line.quantity = 1 + i;
      if (i == 3) {
        line.optionLabels = {QStringLiteral("Huile d'argan"), QStringLiteral("Massage")};
        line.comment = QStringLiteral("Cliente pressée, finir avant 15 h");
      }
      cart.addItem(line);
    }
  }

  void use(const Form& form) {
    MessageBarHost::of(window.get())->hideCurrent();
    useLanguage(form.language);
    window->resize(form.size);
    processEventsFor(30ms);
  }

  // Saves what shows and fails with every fault found.
  void expectFits(const QString& name, const Form& form) {
    processEventsFor(60ms);
    test::saveScreen(window.get(), QStringLiteral("fit_") + name + QLatin1Char('_') + form.tag());
    QStringList faults = test::LayoutCheck(window.get()).faults();
    for (const QString& sign : test::missingSigns(window.get())) {
      faults << sign + QStringLiteral(": a sign no font draws");
    }
    EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << " " << form.tag().toStdString() << ":\n"
                                  << test::layoutFaultText(faults).toStdString();
  }

  // Waits for the dialog, checks it and closes it.
  void expectDialogFits(const char* dialogName, const QString& name, const Form& form) {
    OverlayDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      dialog = window->findChild<OverlayDialog*>(QLatin1String(dialogName));
      return dialog && dialog->isVisible();
    })) << dialogName;
    expectFits(name, form);
    dialog->dismiss();
    processEventsFor(20ms);
  }

  template <class P>
  P* show(P* page, std::function<bool(P*)> ready = {}) {
    open(page);
    if (ready) EXPECT_TRUE(waitUntil([&] { return ready(page); }));
    processEventsFor(50ms);
    return page;
  }
};

TEST_F(ScreensFitTest, SignInPairingAndSettings) {
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    server->on("POST", QStringLiteral("/api/v1/pos/pair/start"),
               FakeResponse::json({{"uuid", "u-1"}, {"code", "482913"}}));
    show(new PairingScreen);
    expectFits(QStringLiteral("pairing"), form);

    show(new LoginScreen);
    expectFits(QStringLiteral("login_pin"), form);
    click("emailModeButton");
    expectFits(QStringLiteral("login_email"), form);

    show(new SettingsScreen,
         std::function<bool(SettingsScreen*)>([](SettingsScreen* s) { return s->isLoaded(); }));
    expectFits(QStringLiteral("settings"), form);
    show(new PrinterSettingsScreen);
    expectFits(QStringLiteral("printer_settings"), form);
    show(new TicketSettingsScreen, std::function<bool(TicketSettingsScreen*)>(
                                       [](TicketSettingsScreen* s) { return s->isLoaded(); }));
    expectFits(QStringLiteral("ticket_numbering"), form);
    show(new ScannerSettingsScreen, std::function<bool(ScannerSettingsScreen*)>(
                                        [](ScannerSettingsScreen* s) { return s->isLoaded(); }));
    expectFits(QStringLiteral("scanner_settings"), form);
    show(new CatalogScreen);
    expectFits(QStringLiteral("catalog"), form);
    show(new UpdatesScreen);
    expectFits(QStringLiteral("updates"), form);
  }
}

TEST_F(ScreensFitTest, TheOrdersScreenAndItsDialogs) {
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    // The server does not answer: the screen works offline.
    server->setFallback(FakeResponse::empty(503));
    auto* screen = show(new OrdersScreen, std::function<bool(OrdersScreen*)>([](OrdersScreen* s) {
                          return s->listModel()->orderCount() == 6;
                        }));
    EXPECT_TRUE(waitUntil([&] { return find<QWidget>("offlineBanner")->isVisible(); }));
    expectFits(QStringLiteral("orders_offline"), form);
    click("filtersButton");
    expectDialogFits("orderFiltersDialog", QStringLiteral("orders_filters"), form);
    click("menuButton");
    expectDialogFits("ordersMenu", QStringLiteral("orders_menu"), form);
    Q_UNUSED(screen)
  }
}

TEST_F(ScreensFitTest, TheTillThePaymentAndTheirDialogs) {
  fillCart();
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    SalesScreen::Options o;
    o.syncInterval = 60s;
    show(new SalesScreen(o),
         std::function<bool(SalesScreen*)>([](SalesScreen* s) { return s->isStarted(); }));
    expectFits(QStringLiteral("till"), form);
    click("destinationButton");
    expectDialogFits("destinationDialog", QStringLiteral("till_destination"), form);
    click("customerButton");
    expectDialogFits("customerDialog", QStringLiteral("till_customer"), form);

    PaymentSetup setup;
    setup.totalCents = 184750;
    setup.currencies = registry->terminalConfigProvider().state()["currencies"];
    setup.paymentCurrencies = {QStringLiteral("MAD"), QStringLiteral("EUR")};
    show(new PaymentScreen(setup));
    expectFits(QStringLiteral("payment_cash"), form);
    click("payMixed");
    expectFits(QStringLiteral("payment_mixed"), form);
    click("payCard");
    expectFits(QStringLiteral("payment_card"), form);
  }
}

TEST_F(ScreensFitTest, TheCabinsTheAppointmentsAndTheJournal) {
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    show(new TablesScreen);
    expectFits(QStringLiteral("tables"), form);
    show(new AppointmentsScreen,
         std::function<bool(AppointmentsScreen*)>(
             [](AppointmentsScreen* s) { return s->model()->cards().size() == 3; }));
    expectFits(QStringLiteral("appointments"), form);
    show(new SessionJournalScreen);
    processEventsFor(200ms);
    expectFits(QStringLiteral("journal"), form);
  }
}

}  // namespace
}  // namespace corvanta
