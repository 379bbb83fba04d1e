/*
 * Puts the till's screens and dialogs on a seeded salon day and measures them in the fixture's
 * window. Most tests loop over forms, a size with a language: use applies the form, show opens a
 * page in the navigator, and expectFits gathers the faults, saves a picture and fails with the
 * list. Dialogs go through expectDialogFits, which also closes them so that the task that opened
 * them can end. The database rows, the cart and the fake server's answers last for the whole test,
 * so what one form changes there stays changed for the next.
 */
#include <QtTest/qtestspontaneevent.h>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include "app/customers/customer_maps.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "app/till/cart_controller.h"
#include "app/till/till_layout.h"
#include "core/money.h"
#include "data/local/settings_repository.h"
#include "i18n/bidi.h"
#include "layout_check.h"
#include "net/sync_health.h"
#include "screen_fixture.h"
#include "ui/customers/customer_dialog.h"
#include "ui/customers/delivery_dialog.h"
#include "ui/journal/session_journal_dialogs.h"
#include "ui/journal/session_journal_screen.h"
#include "ui/orders/orders_dialogs.h"
#include "ui/orders/orders_list_model.h"
#include "ui/orders/orders_screen.h"
#include "ui/printing/printer_settings_screen.h"
#include "ui/printing/scanner_settings_screen.h"
#include "ui/printing/ticket_settings_screen.h"
#include "ui/settings/login_screen.h"
#include "ui/settings/pairing_screen.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/placeholder_page.h"
#include "ui/shell/shared_dialogs.h"
#include "ui/tables/appointments_screen.h"
#include "ui/tables/tables_screen.h"
#include "ui/till/catalog_screen.h"
#include "ui/till/payment_screen.h"
#include "ui/till/sales_screen.h"
#include "ui/till/selling_dialogs.h"
#include "ui/update/update_gate.h"
#include "ui/update/updates_screen.h"
#include "ui/widgets/controlled_line_edit.h"
#include "ui/widgets/mini_keyboard.h"
#include "update/update_fixture.h"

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
  // One layout to judge: a window size and a language code. The tag joins the two, French at 1024
  // by 600 giving fr_1024x600, and goes into traces and picture names, so that the forms of one
  // test do not overwrite each other's pictures.
  struct Form {
    QSize size;
    QString language;
    QString tag() const {
      return language + QStringLiteral("_%1x%2").arg(size.width()).arg(size.height());
    }
  };

  // Pairs each size with both languages, the size changing slowest. The default gives four forms:
  // 1024 by 600 in French, then in Arabic, then 1920 by 1080 in the same two. The order of the
  // sizes is kept, which matters to a test that wants a smaller window after a larger one.
  static std::vector<Form> forms(std::initializer_list<QSize> sizes = {QSize(1024, 600),
                                                                       QSize(1920, 1080)}) {
    std::vector<Form> all;
    for (const QSize size : sizes) {
      for (const char* language : {"fr", "ar"})
        all.push_back({size, QString::fromLatin1(language)});
    }
    return all;
  }

  // The base set-up comes first: it builds the registry that the seed writes through.
  void SetUp() override {
    PairedScreenFixture::SetUp();
    seed();
  }

  // Fills the settings, then the database, with a day that several tests count on: they wait for
  // exactly six orders and three appointments, and look up order o2 by its key. A row added or
  // removed here makes those waits run out. The ids tie the rows together, so the items point at
  // the categories 10 and 11, and the orders at staff 1, session 1 and the tables 1 to 4.
  void seed() {
    const Json manager{{"id", 1},
                       {"name", "Samira Benali"},
                       {"role", "manager"},
                       {"work_mode", "counter"},
                       {"can_view_all_orders", true},
                       {"can_close_session", true},
                       {"permissions", Json::array({"view_session_journal", "print_sessions"})}};
    runTask(settings().setStaff(manager));
    // The manager goes into the stored settings and also into the provider that the running
    // registry already holds.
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
    // Loading has to follow the save: the tests read the currencies and the delivery methods from
    // this provider's state.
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
    // Item i has the id 100 + i, alternates between the two categories and costs 10.00 more than
    // the one before. Item 3, for example, is 103 in category 11 at 15000 cents. The order lines
    // below and the cart reuse these ids, so the numbering has to stay in step with them.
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
    // The session, the business day and the orders are all dated from this one instant, so they
    // agree with each other even if the clock moves on while the rows are written.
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
    // The instant is held in UTC but the business day is a local date: shortly after midnight in a
    // zone ahead of UTC, the UTC date would still be yesterday's.
    day.date = now.toLocalTime().date().toString(Qt::ISODate);
    day.status = QStringLiteral("open");
    runTask(db.insert(db.businessDays, day));
    // The remainders spread the cases over the six orders. o0 and o3 are paid and the other four
    // unpaid, so both status filters have something to show. The even ones sit at a table: o0 and
    // o4 at table 1, o2 at table 3. o1 alone is a delivery, through the method with id 4 from the
    // terminal settings. The quantities run 1, 2, 3 and start again.
    for (int i = 0; i < 6; ++i) {
      OrdersCompanion o;
      o.clientUuid = QStringLiteral("o%1").arg(i);
      o.localNumber = std::optional<QString>(QStringLiteral("T1-%1").arg(i + 1));
      o.waiterId = std::optional<int64_t>(1);
      o.staffSessionId = std::optional<int64_t>(1);
      o.totalCents = 12500 + i * 1000;
      o.paymentStatus = i % 3 == 0 ? QStringLiteral("paid") : QStringLiteral("unpaid");
      // Paid here while the server saw it merged: the card carries the mark.
      if (i == 0)
        o.serverConflict = std::optional<QString>(QStringLiteral(R"({"status":"merged"})"));
      if (i % 2 == 0) o.tableId = std::optional<int64_t>(1 + i % 4);
      if (i == 1) {
        o.deliveryMethodId = std::optional<int64_t>(4);
        o.deliveryMethodName = std::optional<QString>(QStringLiteral("Livraison Glovo"));
        o.deliveryCustomerName = std::optional<QString>(QStringLiteral("Marie Dupont"));
        o.deliveryPhone = std::optional<QString>(QStringLiteral("0612345678"));
      }
      // One minute apart and going back in time, so o0 is the newest order.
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
    // Today is worked out in the same zone as the slot times below, so that the date and the hours
    // belong to one calendar day.
    const QDate today = QDateTime::currentDateTime().toTimeZone(zone).date();
    // Three slots of 45 minutes, two hours apart: 9:30 to 10:15, 11:30 to 12:15 and 13:30 to
    // 14:15. The first is confirmed and the other two are seated.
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
    // The cart belongs to the registry and not to a screen, so one call serves every till opened
    // later in the test. The quantities run from 1 to 5 and the unit prices from 35000 to 35400
    // cents, which makes 529000 cents before any option is counted. Four lines share a name but
    // differ in item id and price.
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

  // Call it before opening the screens of a form. A message bar left by the previous form is
  // hidden first, or it would be measured and photographed with the next one. The events then run
  // for 30 ms so that the new direction and size reach the layouts.
  void use(const Form& form) {
    MessageBarHost::of(window.get())->hideCurrent();
    useLanguage(form.language);
    window->resize(form.size);
    processEventsFor(30ms);
  }

  // Saves what shows and fails with every fault found.
  void expectFits(const QString& name, const Form& form) {
    processEventsFor(60ms);
    // A page whose texts arrive late (a report filled as its checks answer) is judged once its
    // layout has settled, which a loaded machine reaches late; a lasting fault still fails.
    // Judged at that moment: a report whose text changes with every pass is laid out again
    // after each change.
    QStringList faults;
    // The result of the wait is left unread on purpose. Each round replaces the list, so after a
    // timeout it holds the findings of the last round, and the expectation at the end reports
    // them.
    waitUntil(
        [&] {
          faults = test::LayoutCheck(window.get()).faults();
          return faults.isEmpty();
        },
        3s);
    // The picture is taken whether or not faults were found, so a failing form can be looked at
    // too.
    test::saveScreen(window.get(), QStringLiteral("fit_") + name + QLatin1Char('_') + form.tag());
    // A screen wider or taller than its window pushes the window past the screen.
    if (window->size() != form.size) {
      faults << QStringLiteral("the window grew to %1 x %2")
                    .arg(window->width())
                    .arg(window->height());
    }
    // No page scrolls sideways.
    for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
      // A horizontal maximum above zero means that the content is wider than the view showing it.
      // Hidden areas are passed over, as pages under the top one keep their controls.
      if (area->isVisible() && area->horizontalScrollBar()->maximum() > 0) {
        faults << test::LayoutCheck::name(area) + QStringLiteral(": scrolls sideways");
      }
    }
    for (const QString& sign : test::missingSigns(window.get())) {
      faults << sign + QStringLiteral(": a sign no font draws");
    }
    EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << " " << form.tag().toStdString() << ":\n"
                                  << test::layoutFaultText(faults).toStdString();
  }

  // Wholly shown as the screen stands: inside every parent that clips it, the window's included.
  bool inSightUnscrolled(QWidget* w, QRect part = {}) const {
    // A null widget counts as out of sight, which lets callers pass the result of a lookup
    // straight in and wait for the control to appear. With no part given, the whole widget is
    // meant.
    if (!w || !w->isVisible()) return false;
    if (part.isNull()) part = w->rect();
    // Everything is compared in window coordinates. A field 40 pixels high whose top lies at 580
    // would end past the bottom of a 600-pixel window, so it is not in sight even though isVisible
    // still says true.
    const QRect r(w->mapTo(window.get(), part.topLeft()), part.size());
    // Each parent on the way up may clip the widget, a scroll area's viewport above all, so each
    // must contain the rectangle whole. The stop comes after the comparison, so the window itself
    // is checked too.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
      if (!QRect(p->mapTo(window.get(), QPoint(0, 0)), p->size()).contains(r)) return false;
      if (p == window.get()) break;
    }
    return true;
  }

  // Waits for the dialog, checks it and closes it.
  void expectDialogFits(const char* dialogName, const QString& name, const Form& form) {
    OverlayDialog* dialog = nullptr;
    // The dialog is looked up again in each round, because it may not exist yet when the wait
    // begins. A failed ASSERT returns from this helper only: the calling test goes on, with the
    // failure recorded and the dialog neither checked nor dismissed.
    ASSERT_TRUE(waitUntil([&] {
      dialog = window->findChild<OverlayDialog*>(QLatin1String(dialogName));
      return dialog && dialog->isVisible();
    })) << dialogName;
    expectFits(name, form);
    // Dismissing gives the opener its answer. A test that holds the opening task has to wait for
    // that task after this call, not before it, or it would wait on an open dialog.
    dialog->dismiss();
    processEventsFor(20ms);
  }

  // The till, started, with a pass every `every`.
  SalesScreen* showTill(std::chrono::milliseconds every = std::chrono::seconds(60)) {
    // With the default of a minute, the periodic pass stays out of the way of a form's checks. A
    // test that wants repeated passes gives a short interval instead.
    SalesScreen::Options o;
    o.syncInterval = every;
    return show(new SalesScreen(o),
                std::function<bool(SalesScreen*)>([](SalesScreen* s) { return s->isStarted(); }));
  }

  template <class P>
  P* show(P* page, std::function<bool(P*)> ready = {}) {
    // Replaces whatever the navigator showed, so a pointer to a control of the previous page must
    // not be used afterwards.
    open(page);
    if (ready) {
      // An expectation and not an assertion, so a page that never becomes ready is reported and
      // still returned, and the caller goes on to measure it as it stands.
      EXPECT_TRUE(waitUntil([&] { return ready(page); }));
    }
    processEventsFor(50ms);
    return page;
  }
};

// Walks from the pairing screen through sign-in to the settings pages, measuring each in turn.
// Screens that load their content first are waited for through isLoaded; the others are measured
// as soon as their first frames have run.
TEST_F(ScreensFitTest, SignInPairingAndSettings) {
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    // Both answers are in place before the pairing screen opens. The second stays at pending, so
    // the screen keeps showing its code for as long as the checks need it.
    server->on(
        "POST", QStringLiteral("/api/v1/pos/pair"),
        FakeResponse::json(
            {{"uuid", "u-1"}, {"code", "482913"}, {"pair_url", "http://127.0.0.1/pair/482913"}}));
    server->on("GET", QStringLiteral("/api/v1/pos/pair/u-1"),
               FakeResponse::json({{"status", "pending"}}));
    show(new PairingScreen);
    ASSERT_TRUE(waitUntil([&] { return find<QLabel>("pairingCode")->isVisible(); }));
    expectFits(QStringLiteral("pairing"), form);
    // The way out of a pairing that does not come: in sight with the code, no scrolling.
    for (const char* name : {"diagnosticsButton", "proxyButton", "useTokenButton"}) {
      EXPECT_TRUE(inSightUnscrolled(find<QWidget>(name))) << name;
    }
    // The network diagnostic's whole report in sight, not a few lines of it.
    click("diagnosticsButton");
    // The first half of the condition covers the time before the dialog exists. The end of the run
    // is read from the progress sign being hidden, and the wait is long because the diagnostic
    // makes its checks one after the other or until they give up.
    ASSERT_TRUE(waitUntil(
        [&] {
          auto* running = find<QWidget>("diagnosticsRunning");
          return running && !running->isVisible();
        },
        30s));
    auto* report = find<QLabel>("diagnosticsReport");
    // Four line breaks mean at least five lines, so a report cut down to a heading would not pass
    // as being in sight.
    EXPECT_GE(report->text().count(u'\n'), 4);
    EXPECT_TRUE(waitUntil([&] { return inSightUnscrolled(report); }));
    expectDialogFits("diagnosticsDialog", QStringLiteral("pairing_diagnostics"), form);

    show(new LoginScreen);
    expectFits(QStringLiteral("login_pin"), form);
    // The same login page is measured twice, as the email form replaces the PIN pad without a new
    // screen.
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

// Measures the orders screen without a server: its list has to come from the seeded rows, and the
// offline banner takes its own share of the height. The filter and menu dialogs are opened from
// that same state.
TEST_F(ScreensFitTest, TheOrdersScreenAndItsDialogs) {
  for (const Form& form : forms({QSize(1024, 600), QSize(1280, 800), QSize(1920, 1080)})) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    // The server does not answer: the screen works offline.
    server->setFallback(FakeResponse::empty(503));
    // Six is the number of seeded orders. Waiting for them means that the cards are laid out with
    // content, not as an empty list that would fit anywhere.
    auto* screen = show(new OrdersScreen, std::function<bool(OrdersScreen*)>([](OrdersScreen* s) {
                          return s->listModel()->orderCount() == 6;
                        }));
    EXPECT_TRUE(waitUntil([&] { return find<QWidget>("offlineBanner")->isVisible(); }));
    expectFits(QStringLiteral("orders_offline"), form);
    // Laid out wider first, as a window made smaller: the list's cards follow it.
    window->resize(1920, 1080);
    processEventsFor(50ms);
    // Back to the form's own size, since expectFits also fails when the window differs from the
    // form. For the 1920 by 1080 form both resizes ask for the same size, so only the two smaller
    // ones are really narrowed.
    window->resize(form.size);
    expectFits(QStringLiteral("orders_narrowed"), form);
    click("filtersButton");
    expectDialogFits("orderFiltersDialog", QStringLiteral("orders_filters"), form);
    click("menuButton");
    expectDialogFits("ordersMenu", QStringLiteral("orders_menu"), form);
    Q_UNUSED(screen)
  }
}

// Takes a sale from the till to its payment. The cart is filled once, before the loop, because it
// outlives the screens: filling it for each form would change the sale from one form to the next.
TEST_F(ScreensFitTest, TheTillThePaymentAndTheirDialogs) {
  fillCart();
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    showTill();
    expectFits(QStringLiteral("till"), form);
    click("destinationButton");
    expectDialogFits("destinationDialog", QStringLiteral("till_destination"), form);
    click("customerButton");
    expectDialogFits("customerDialog", QStringLiteral("till_customer"), form);

    // The payment screen works from this setup alone, so its total need not match the cart. 184750
    // cents is 1847.50 in dirhams, an amount with thousands and decimals to make room for. The
    // currencies come from the seeded terminal settings, with their rates and decimals.
    PaymentSetup setup;
    setup.totalCents = 184750;
    setup.currencies = registry->terminalConfigProvider().state()["currencies"];
    setup.paymentCurrencies = {QStringLiteral("MAD"), QStringLiteral("EUR")};
    show(new PaymentScreen(setup));
    expectFits(QStringLiteral("payment_cash"), form);
    // The methods are switched on one payment screen, so each layout is also checked after another
    // one has been shown in its place.
    click("payMixed");
    expectFits(QStringLiteral("payment_mixed"), form);
    click("payCard");
    expectFits(QStringLiteral("payment_card"), form);
  }
}

// Measures the screens that show the seeded cabins, appointments and session. The appointments are
// waited for by their number, three; the journal gets a fixed 200 ms to read its rows.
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

// The update banner takes a row of its own: on every screen with an app bar, in both
// directions, none of the bar's controls lies under it.
TEST_F(ScreensFitTest, TheUpdateBannerCoversNoControlOfAnAppBar) {
  // Build 37 of 1.4.2 is offered to a till that runs 1.2.0+5, so the release counts as newer, and
  // being urgent it brings up the banner. Nothing is installed here, so the hash only has the
  // length of a SHA-256 in hexadecimal, 64 characters.
  AppRelease urgent;
  urgent.version = QStringLiteral("1.4.2");
  urgent.buildNumber = 37;
  urgent.url = server->url() + QStringLiteral("/files/setup.exe");
  urgent.sha256 = QString(64, QLatin1Char('a'));
  urgent.size = 10;
  urgent.urgent = true;
  urgent.urgentCountdownSeconds = 600;
  server->on("GET", test::kFeedPath, FakeResponse::json(urgent.toJson()));
  UpdateGateOptions options;
  options.environment =
      UpdateEnvironment{QStringLiteral("1.2.0+5"), {}, test::testDataDir(), std::nullopt};
  // With an hour between ticks no countdown step falls inside the test, and the banner's text
  // holds still while it is measured.
  options.tickInterval = 1h;
  // The navigator leaves the window's layout before the gate takes it, and the gate goes into the
  // layout in its place. From here on the pages lie inside the gate, with the banner beside them.
  window->layout()->removeWidget(navigator);
  auto* gate = new UpdateGate(navigator, window.get(), options);
  window->layout()->addWidget(gate);
  gate->setServerUrl(server->url());
  ASSERT_TRUE(waitUntil([&] { return gate->banner()->isVisible(); }));
  fillCart();

  // Functions that make a page, and not the pages themselves: every form needs a new one, since
  // resetting the navigator discards the page shown before.
  const std::vector<std::pair<QString, std::function<Page*()>>> screens{
      {QStringLiteral("settings"), [] { return new SettingsScreen; }},
      {QStringLiteral("printer_settings"), [] { return new PrinterSettingsScreen; }},
      {QStringLiteral("ticket_numbering"), [] { return new TicketSettingsScreen; }},
      {QStringLiteral("scanner_settings"), [] { return new ScannerSettingsScreen; }},
      {QStringLiteral("catalog"), [] { return new CatalogScreen; }},
      {QStringLiteral("updates"), [] { return new UpdatesScreen; }},
      {QStringLiteral("journal"), [] { return new SessionJournalScreen; }},
      {QStringLiteral("till"),
       [] {
         SalesScreen::Options o;
         o.syncInterval = 60s;
         return new SalesScreen(o);
       }},
      {QStringLiteral("payment"),
       [] {
         PaymentSetup setup;
         setup.totalCents = 35000;
         return new PaymentScreen(setup);
       }},
      {QStringLiteral("orders"), [] { return new OrdersScreen; }},
      {QStringLiteral("tables"), [] { return new TablesScreen; }},
      {QStringLiteral("appointments"), [] { return new AppointmentsScreen; }},
  };
  // Last: they leave the till signed out.
  const std::vector<std::pair<QString, std::function<Page*()>>> signIn{
      {QStringLiteral("login"), [] { return new LoginScreen; }},
      {QStringLiteral("pairing"), [] { return new PairingScreen; }},
  };
  // The banner's text is cut to the window: no screen grows past it, in any size, also after
  // a larger one.
  for (const auto* list : {&screens, &signIn})
    for (const Form& form : forms({QSize(1024, 600), QSize(1920, 1080), QSize(1280, 800)})) {
      SCOPED_TRACE(form.tag().toStdString());
      use(form);
      for (const auto& [name, make] : *list) {
        SCOPED_TRACE(name.toStdString());
        gate->setLabels(UpdateLabels::forLanguage(form.language));
        // Pushed over another screen, so its back button shows.
        navigator->reset(new PlaceholderPage("HomeScreen", "orders"));
        navigator->push(make());
        processEventsFor(80ms);
        ASSERT_TRUE(gate->banner()->isVisible());
        // The count lies outside the lambda so that it can be checked after the last round, and it
        // starts again at zero in each round; otherwise the rounds of the wait would add up.
        int controls = 0;
        const auto barFaults = [&] {
          QStringList faults;
          controls = 0;
          // The banner and the controls sit under different parents, so both rectangles are
          // brought into window coordinates before they are compared.
          const QRect banner(gate->banner()->mapTo(window.get(), QPoint(0, 0)),
                             gate->banner()->size());
          for (AppBar* bar : navigator->top()->findChildren<AppBar*>()) {
            for (QAbstractButton* control : bar->findChildren<QAbstractButton*>()) {
              if (!control->isVisible()) continue;
              ++controls;
              const QString name = test::LayoutCheck::name(control);
              const QRect at(control->mapTo(window.get(), QPoint(0, 0)), control->size());
              if (at.intersects(banner)) faults << name + QStringLiteral(": under the banner");
              // The back button, "⋮" and every other action within reach, in the window.
              if (!test::reachableNow(control, window.get()))
                faults << name + QStringLiteral(": out of reach");
            }
          }
          return faults;
        };
        // Judged once the pushed page is laid out, which a loaded machine reaches late.
        waitUntil([&] { return barFaults().isEmpty(); }, 3s);
        // Run once more after the wait, so that a lasting fault fails with the names of the
        // controls and not just with a timeout.
        EXPECT_EQ(barFaults().join(QStringLiteral("; ")).toStdString(), "");
        // Without a visible control the fault list would be empty too; this keeps a page whose bar
        // shows nothing from passing.
        EXPECT_GE(controls, 1);
        EXPECT_TRUE(navigator->top()
                        ->findChild<QAbstractButton*>(QStringLiteral("backButton"))
                        ->isVisible());
        expectFits(QStringLiteral("banner_") + name, form);
      }
    }
}

// The method chosen, and the orders' status chip, are filled; the others are not. A mixed
// payment shows what the card pays.
TEST_F(ScreensFitTest, TheChosenMethodAndStatusAreFilled) {
  // The colour under a button's edge, inside its rounded shape, away from its text.
  const auto fill = [](QWidget* button) {
    // The sample lies 6 pixels in from the left edge, halfway down.
    return button->grab().toImage().pixelColor(6, button->height() / 2);
  };
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    PaymentSetup setup;
    setup.totalCents = 35000;
    show(new PaymentScreen(setup));
    // Each method is chosen in turn and all three buttons are looked at after each choice, so a
    // button that stays filled after losing the choice is caught as well.
    for (const char* chosen : {"payCash", "payCard", "payMixed"}) {
      click(chosen);
      processEventsFor(20ms);
      for (const char* method : {"payCash", "payCard", "payMixed"}) {
        const bool checked = QLatin1String(chosen) == QLatin1String(method);
        EXPECT_EQ(find<QPushButton>(method)->isChecked(), checked) << method;
        // Comparing the two truth values checks both directions at once: the chosen button must
        // have the primary colour and the other two must not.
        EXPECT_EQ(fill(find<QPushButton>(method)) == theme::kPrimary, checked)
            << chosen << " " << method;
      }
    }
    // Mixed: 100 in cash, the card pays the rest.
    for (const char* key : {"key_1", "key_0", "key_0"}) click(key);
    const AppStrings strings = AppStrings::of(form.language);
    ASSERT_TRUE(find<QLabel>("payCardPart")->isVisible());
    const bool rtl = form.language == QLatin1String("ar");
    // The keys 1, 0, 0 enter 100.00, that is 10000 cents. Out of the 35000 due, 25000 are left for
    // the card, which the label has to show as 250.00. The expected text uses the number format of
    // the form's language, and amountInLine receives the reading direction to fit the amount into
    // the sentence.
    EXPECT_EQ(
        find<QLabel>("payCardPart")->text(),
        strings.paymentCard() + QStringLiteral(" : ") +
            amountInLine(Money::format(25000, QStringLiteral("MAD"), 2,
                                       rtl ? QStringLiteral("ar_MA") : QStringLiteral("fr_MA")),
                         rtl));
    expectFits(QStringLiteral("payment_card_part"), form);
    // Back to cash alone, where the card pays nothing and its line has to go.
    click("payCash");
    EXPECT_FALSE(find<QLabel>("payCardPart")->isVisible());

    show(new OrdersScreen, std::function<bool(OrdersScreen*)>(
                               [](OrdersScreen* o) { return o->listModel()->orderCount() == 6; }));
    click("statusUnpaidChip");
    processEventsFor(20ms);
    for (const char* chip : {"statusAllChip", "statusUnpaidChip", "statusPaidChip"}) {
      const bool checked = QLatin1String(chip) == QLatin1String("statusUnpaidChip");
      EXPECT_EQ(find<QPushButton>(chip)->isChecked(), checked) << chip;
      EXPECT_EQ(fill(find<QPushButton>(chip)) == theme::kPrimary, checked) << chip;
    }
    expectFits(QStringLiteral("orders_unpaid"), form);
  }
}

// A manual sync that fails shows the till offline at once, not at the next periodic pass.
TEST_F(ScreensFitTest, AFailedSyncShowsOfflineAtOnce) {
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    // The previous form left the server answering 503, so the working answer is put back before
    // the next till starts; without it the till would not begin online.
    server->setFallback(FakeResponse::json(Json::object()));
    auto* till = showTill();
    auto* chip = find<QToolButton>("connectionChip");
    ASSERT_TRUE(till->isOnline());
    EXPECT_EQ(chip->property("state").toString(), QStringLiteral("online"));
    // The periodic pass is a minute away, so the change to offline that follows has to come from
    // the button's own sync.
    server->setFallback(FakeResponse::empty(503));
    click("syncButton");
    // The chip is read only once the sync has ended, as its state settles with the result of the
    // pass.
    ASSERT_TRUE(waitUntil([&] { return !till->isBusy(); }));
    EXPECT_FALSE(till->isOnline());
    EXPECT_EQ(chip->property("state").toString(), QStringLiteral("offline"));
    EXPECT_TRUE(
        chip->text().startsWith(QStringLiteral("● ") + AppStrings::of(form.language).offline()));
    EXPECT_EQ(barText(), AppStrings::of(form.language).syncFailed());
    expectFits(QStringLiteral("till_sync_failed"), form);
  }
}

// A sync step that keeps failing while the server answers shows as a warning on the chip; a tap
// tells which step and why. The settings reach the same diagnostics.
TEST_F(ScreensFitTest, AStuckSyncStepShowsOnTheChip) {
  // The sync health is kept outside the registry and outlives a test, so it is cleared here
  // against what earlier tests left, and again at the end so that this failure does not reach
  // later ones.
  SyncHealth::reset();
  // Only the pull fails. Other calls get the fixture's empty object, so the server counts as
  // reachable: the till stays online while one step is stuck, which is what sets the warning apart
  // from being offline.
  server->on("GET", QStringLiteral("/api/v1/pos/sync/pull"),
             FakeResponse::json({{"message", "pull broken"}}, 500));
  const Form form{QSize(1024, 600), QStringLiteral("fr")};
  use(form);
  // A pass every 150 ms lets the failures pile up within the 10 seconds allowed below; at the
  // default minute the warning would not come in time.
  auto* till = showTill(150ms);
  auto* chip = find<QToolButton>("connectionChip");
  ASSERT_TRUE(waitUntil([&] { return chip->property("state") == QStringLiteral("warning"); }, 10s));
  EXPECT_TRUE(till->isOnline());
  EXPECT_TRUE(chip->text().startsWith(QStringLiteral("⚠")));
  EXPECT_TRUE(chip->toolTip().contains(QStringLiteral("pull")));
  expectFits(QStringLiteral("till_stuck_step"), form);
  // Clicked directly, as the pointer to the chip is already at hand; the till is not replaced
  // until the settings screen opens further down.
  QTest::mouseClick(chip, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return find<OverlayDialog>("diagnosticsDialog") != nullptr; }));
  EXPECT_TRUE(find<QLabel>("diagnosticsReport")
                  ->text()
                  .contains(QStringLiteral("Synchronisation en échec : pull : ")));
  expectDialogFits("diagnosticsDialog", QStringLiteral("till_stuck_step_diagnostics"), form);

  // A step that works again clears the warning.
  server->on("GET", QStringLiteral("/api/v1/pos/sync/pull"), FakeResponse::json(Json::object()));
  ASSERT_TRUE(waitUntil([&] { return chip->property("state") == QStringLiteral("online"); }, 10s));

  show(new SettingsScreen);
  click("diagnosticsEntry");
  ASSERT_TRUE(waitUntil([&] { return find<OverlayDialog>("diagnosticsDialog") != nullptr; }));
  find<OverlayDialog>("diagnosticsDialog")->dismiss();
  SyncHealth::reset();
}

// A bar shown while a dialog is open never lies over the dialog's actions: above a card that
// leaves the room, else after the dialog closes. A screen's own reminder stays with it.
TEST_F(ScreensFitTest, NoMessageBarOverADialogsActions) {
  // Opens two different dialogs over the orders, shows a bar while each is up, and then covers the
  // orders screen itself. The bar has two permitted outcomes under a dialog, and the form's size
  // decides which one is seen.
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    show(new OrdersScreen, std::function<bool(OrdersScreen*)>(
                               [](OrdersScreen* o) { return o->listModel()->orderCount() == 6; }));
    MessageBarHost* bars = MessageBarHost::of(window.get());
    for (const char* opener : {"filtersButton", "languageButton"}) {
      SCOPED_TRACE(opener);
      bars->hideCurrent();
      click(opener);
      OverlayDialog* dialog = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        // No name is asked for, because the two openers bring different dialogs. This relies on
        // the earlier one being gone, which the 30 ms after its dismissal allow for.
        dialog = window->findChild<OverlayDialog*>();
        return dialog && dialog->isVisible();
      }));
      showDismissibleSnackBar(bars, QStringLiteral("Fermer"), QStringLiteral("Rappel"));
      processEventsFor(30ms);
      const QRect card(dialog->card()->mapTo(window.get(), QPoint(0, 0)), dialog->card()->size());
      // Either the card leaves no room and the bar waits unseen, or it shows clear of the card.
      // Checking only one outcome would fail on the sizes that lead to the other.
      if (bars->isWaiting()) {
        EXPECT_FALSE(bars->isVisible());
      } else {
        ASSERT_TRUE(bars->isVisible());
        EXPECT_FALSE(bars->geometry().intersects(card));
        // Above the dialog, and usable: its close button takes taps.
        EXPECT_TRUE(bars->findChild<QToolButton*>(QStringLiteral("messageClose"))->isEnabled());
      }
      for (QPushButton* action : dialog->card()->findChildren<QPushButton*>()) {
        const QRect at(action->mapTo(window.get(), QPoint(0, 0)), action->size());
        // Holds for both outcomes: a hidden bar covers nothing, whatever its geometry says.
        EXPECT_FALSE(bars->isVisible() && bars->geometry().intersects(at));
      }
      expectFits(QStringLiteral("bar_over_") + QLatin1String(opener), form);
      dialog->dismiss();
      processEventsFor(30ms);
      // After the dialog the bar shows at the bottom.
      ASSERT_TRUE(bars->isVisible());
      // QRect's bottom is the last row inside the rectangle, its top plus its height minus one, so
      // a bar resting on the edge of a 600-pixel window ends at 599.
      EXPECT_EQ(bars->geometry().bottom(), window->height() - 1);
    }
    // The orders screen's own bar goes when a screen is pushed over it, and does not come back
    // over that screen.
    bars->hideCurrent();
    // The cast relies on the loop above having left the navigator alone: the orders screen opened
    // at the start of the form is still on top.
    auto* orders = static_cast<OrdersScreen*>(navigator->top());
    // The last argument ties the bar to the orders screen. Its six seconds are far longer than the
    // waits below, so a bar that is gone by then was taken away with its screen and did not simply
    // run out.
    showDismissibleSnackBar(bars, QStringLiteral("Fermer"), QStringLiteral("Rappel"), std::nullopt,
                            6s, orders);
    processEventsFor(20ms);
    ASSERT_TRUE(bars->isVisible());
    navigator->push(new PlaceholderPage("CoverScreen", "settings"));
    processEventsFor(300ms);
    EXPECT_FALSE(bars->isVisible());
    // The same bar asked for again while its screen lies covered, as a late result of that
    // screen's work might do.
    showDismissibleSnackBar(bars, QStringLiteral("Fermer"), QStringLiteral("Rappel"), std::nullopt,
                            6s, orders);
    processEventsFor(20ms);
    EXPECT_FALSE(bars->isVisible());
  }
}

// Every drop-down row is a touch target, and a drop-down takes the wheel only once chosen: a
// wheel turned over a settings page scrolls it and changes no value on the way.
TEST_F(ScreensFitTest, DropDownRowsAreTouchTargetsAndTheWheelScrolls) {
  // The rows are measured with the list open, because the view is sized and laid out when the
  // popup shows. Popping up and closing each take a short run of events, and the heights are
  // copied out before the list closes.
  const auto rowsOf = [](QComboBox* box) {
    box->showPopup();
    processEventsFor(20ms);
    QList<int> heights;
    for (int i = 0; i < box->count(); ++i) {
      heights << box->view()->visualRect(box->model()->index(i, 0)).height();
    }
    box->hidePopup();
    processEventsFor(20ms);
    return heights;
  };
  const auto expectTall = [&](QComboBox* box) {
    // A failed assertion leaves this lambda only, and the test goes on with the next drop-down. At
    // least two rows are required, so that a list which never got its choices is not taken for a
    // good one.
    ASSERT_NE(box, nullptr);
    ASSERT_GT(box->count(), 1) << box->objectName().toStdString();
    for (const int height : rowsOf(box)) {
      EXPECT_GE(height, test::LayoutCheck::kTouch) << box->objectName().toStdString();
    }
  };
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    // Two payment currencies are given so that the currency drop-down has more than one row to
    // measure.
    PaymentSetup setup;
    setup.totalCents = 35000;
    setup.currencies = registry->terminalConfigProvider().state()["currencies"];
    setup.paymentCurrencies = {QStringLiteral("MAD"), QStringLiteral("EUR")};
    show(new PaymentScreen(setup));
    expectTall(find<QComboBox>("payCurrency"));
    show(new SessionJournalScreen);
    processEventsFor(200ms);
    expectTall(find<QComboBox>("statusFilter"));
    show(new TablesScreen);
    processEventsFor(100ms);
    expectTall(find<QComboBox>("roomFilter"));
    EXPECT_GE(find<QComboBox>("roomFilter")->height(), test::LayoutCheck::kTouch);
  }

  const Form form{QSize(1024, 600), QStringLiteral("fr")};
  use(form);
  // As the window system hands a wheel on: the application first gives a control that takes
  // the focus by the wheel that focus, then the event.
  const auto wheel = [&](QWidget* over) {
    // An angle of -120 is one notch of an ordinary wheel, turned towards the user, which moves a
    // page down and a drop-down to its next row.
    QWheelEvent turn(QPointF(10, 10), over->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Qt hands out focus by the wheel only for events marked as coming from the window system.
    // Without the mark, a drop-down that wrongly takes the focus in this way would go unnoticed.
    QSpontaneKeyEvent::setSpontaneous(&turn);
    // Sent through the application and not straight to the widget, so that a wheel the drop-down
    // ignores travels up to its parents and can scroll the page.
    qApp->notify(over, &turn);
    processEventsFor(20ms);
  };
  // Climbs to the nearest scroll area around the control and returns its vertical bar, or null
  // when there is none. The cast on the last line gives both returns the same type, which a lambda
  // without a declared return type needs.
  const auto scrollOf = [](QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
      if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) return area->verticalScrollBar();
    }
    return static_cast<QScrollBar*>(nullptr);
  };
  show(new ScannerSettingsScreen, std::function<bool(ScannerSettingsScreen*)>(
                                      [](ScannerSettingsScreen* s) { return s->isLoaded(); }));
  auto* mode = find<QComboBox>("scannerMode");
  // Takes the focus off the drop-down, so that the first turn meets it unchosen. The second turn,
  // after the focus is given to it, is the counter-check: it shows that the wheel event does work
  // on a drop-down that was chosen.
  window->setFocus();
  const int before = mode->currentIndex();
  wheel(mode);
  EXPECT_EQ(mode->currentIndex(), before);
  mode->setFocus();
  wheel(mode);
  // One notch down has to move the choice, so the mode shown at first must not be the last row of
  // the list.
  EXPECT_NE(mode->currentIndex(), before);

  // The printer settings scrolled over "Ticket de caisse": the page moves, the mode stays.
  show(new PrinterSettingsScreen, std::function<bool(PrinterSettingsScreen*)>(
                                      [](PrinterSettingsScreen* s) { return s->isLoaded(); }));
  auto* receipt = find<QComboBox>("receiptModeChoice");
  QScrollBar* page = scrollOf(receipt);
  ASSERT_NE(page, nullptr);
  // The page must have somewhere to scroll to. On a screen tall enough for the whole page the last
  // check could not hold, which is why the small form is used here.
  ASSERT_GT(page->maximum(), 0);
  window->setFocus();
  const int mode0 = receipt->currentIndex();
  const int top = page->value();
  wheel(receipt);
  EXPECT_EQ(receipt->currentIndex(), mode0);
  // The focus is checked as well as the value: had the drop-down taken it, the next notch would
  // have changed the mode.
  EXPECT_FALSE(receipt->hasFocus());
  EXPECT_GT(page->value(), top);
}

// The dialogs of a day, each over the screen that opens it, with its longest content.
TEST_F(ScreensFitTest, TheDialogsOfTheDay) {
  fillCart();
  // Four options with the ids 300 to 303, adding 0, 15.00, 30.00 and 45.00, so one of them is
  // free.
  for (int i = 0; i < 4; ++i) {
    ItemOptionsCompanion o;
    o.id = 300 + i;
    o.menuId = 1;
    o.name = QStringLiteral("Option de soin numéro %1").arg(i + 1);
    o.priceDeltaCents = 1500 * i;
    runTask(db.insert(db.itemOptions, o));
  }
  const std::vector<ItemOption> options = runTask(db.get(select(db.itemOptions)));
  const std::vector<PosTable> tables = runTask(db.get(select(db.posTables)));
  // o2 is one of the unpaid orders and sits at table 3, with a total of 14500 cents. The result is
  // dereferenced without a check, so the seed has to keep a row with this key.
  const Order order = *runTask(
      db.getSingleOrNull(select(db.orders).where(db.orders.clientUuid == QStringLiteral("o2"))));
  std::vector<OrderItem> lines;
  for (int i = 0; i < 6; ++i) {
    OrderItem line;
    line.id = 900 + i;
    line.orderUuid = order.clientUuid;
    line.name = i == 2 ? QStringLiteral("Hammam traditionnel au savon noir et gommage")
                       : QStringLiteral("Brushing");
    line.quantity = 1 + i;
    line.unitPriceCents = 12000 + 500 * i;
    line.lineTotalCents = line.unitPriceCents.value() * line.quantity;
    lines.push_back(line);
  }
  closing::ClosingTotals totals;
  totals.count = 6;
  totals.totalCents = 90000;
  totals.unpaidCents = 15000;
  totals.thisTillOnly = true;  // the longest form: with the note on what it counts

  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    const AppStrings strings = AppStrings::of(form.language);
    auto* orders = show(new OrdersScreen, std::function<bool(OrdersScreen*)>([](OrdersScreen* o) {
                          return o->listModel()->orderCount() == 6;
                        }));
    // Takes the task of a dialog that is already opening, checks and dismisses the dialog, then
    // waits for the task to finish. The task is held here by value, so it stays alive until the
    // opener has ended and cannot run on into the next dialog.
    const auto walk = [&](auto task, const char* dialog, const char* name) {
      expectDialogFits(dialog, QString::fromLatin1(name), form);
      waitUntil([&] { return task.isReady(); });
    };
    {
      // The cabin picker stays in view as the lines' amounts grow under a "+".
      auto splitting =
          showSplitDialog(orders, strings, order, lines, tables, QStringLiteral("MAD"));
      ASSERT_TRUE(waitUntil([&] { return find<QWidget>("splitTable") != nullptr; }));
      for (int i = 0; i < 3; ++i) {
        // Press i goes to the plus button of line i, so the first three lines each move once. The
        // buttons are looked up again for every press, as the dialog may have rebuilt its rows
        // after the last one, and the index needs at least three of them to exist.
        QTest::mouseClick(window->findChildren<QToolButton*>(QStringLiteral("splitPlus"))[i],
                          Qt::LeftButton);
        processEventsFor(30ms);
        EXPECT_TRUE(inSightUnscrolled(find<QWidget>("splitTable"))) << i;
      }
      walk(std::move(splitting), "splitDialog", "orders_split");
    }
    OrderDetails details;
    details.lines = lines;
    walk(showOrderDetailsDialog(orders, strings, order, details, {}, {}, QStringLiteral("MAD"),
                                QStringLiteral("local")),
         "orderDetailsDialog", "orders_details");
    walk(showClosingDialog(orders, strings, ClosingKind::day, totals, true, QStringLiteral("MAD")),
         "closingDialog", "orders_close_day");
    walk(showTableChoice(orders, strings, tables), "tableChoiceDialog", "orders_table_choice");
    walk(showLanguageDialog(orders, *registry), "languageDialog", "language");

    auto* till = showTill();
    walk(pickOptions(till, strings, QStringLiteral("Soin hydratant à l'argan"), options,
                     [](int64_t cents) { return Money::format(cents, QStringLiteral("MAD")); }),
         "optionPickerDialog", "till_options");
    // With the comment and its keyboard out.
    {
      // Opened outside walk, because the comment has to be unfolded between the opening and the
      // check. The same three steps follow in the blocks below: wait for a control, click into the
      // field, then check and close.
      auto picking =
          pickOptions(till, strings, QStringLiteral("Brushing"), options,
                      [](int64_t cents) { return Money::format(cents, QStringLiteral("MAD")); });
      ASSERT_TRUE(waitUntil([&] { return find<QPushButton>("commentToggle") != nullptr; }));
      click("commentToggle");
      QTest::mouseClick(find<ControlledLineEdit>("commentField"), Qt::LeftButton);
      expectDialogFits("optionPickerDialog", QStringLiteral("till_options_comment"), form);
      waitUntil([&] { return picking.isReady(); });
    }
    walk(askUnitPrice(till, strings, QStringLiteral("Brushing"), 12000, QStringLiteral("MAD")),
         "unitPriceDialog", "till_unit_price");
    walk(confirmHold(till, strings), "holdDialog", "till_hold");
    // The customer dialog with its keyboard out.
    {
      auto opening = CustomerDialog::open(till, *registry, {});
      // The customer dialog is waited for through one of its fields, since the click that brings
      // up the keyboard needs that field.
      ASSERT_TRUE(waitUntil([&] { return find<ControlledLineEdit>("phoneField") != nullptr; }));
      QTest::mouseClick(find<ControlledLineEdit>("phoneField"), Qt::LeftButton);
      // Its title where reading starts, in both directions.
      const bool rtl = form.language == QLatin1String("ar");
      EXPECT_TRUE(find<QLabel>("customerDialogTitle")
                      ->alignment()
                      .testFlag(rtl ? Qt::AlignRight : Qt::AlignLeft));
      expectDialogFits("customerDialog", QStringLiteral("till_customer_keyboard"), form);
      waitUntil([&] { return opening.isReady(); });
    }
    {
      // The choices offered are read from the terminal settings of the seed: one delivery method
      // and one collection at the counter.
      auto opening = DeliveryDialog::open(
          till, *registry, deliveryMethods(registry->terminalConfigProvider().state()), {});
      ASSERT_TRUE(waitUntil([&] { return find<ControlledLineEdit>("nameField") != nullptr; }));
      QTest::mouseClick(find<ControlledLineEdit>("nameField"), Qt::LeftButton);
      expectDialogFits("deliveryDialog", QStringLiteral("till_delivery_keyboard"), form);
      waitUntil([&] { return opening.isReady(); });
    }
  }
}

// In Arabic every amount shown by the till, its options and the payment reads the same way:
// one left-to-right isolate holding its sign, digits and currency, never torn by the words
// around it.
TEST_F(ScreensFitTest, EveryArabicAmountIsOneIsolate) {
  fillCart();
  ItemOptionsCompanion o;
  o.id = 300;
  o.menuId = 1;
  o.name = QStringLiteral("Huile d'argan");
  o.priceDeltaCents = 5000;
  runTask(db.insert(db.itemOptions, o));
  // Read back from the database, so that the picker gets complete rows and not the partly filled
  // companion written above.
  const std::vector<ItemOption> options = runTask(db.get(select(db.itemOptions)));
  const Form form{QSize(1024, 600), QStringLiteral("ar")};
  use(form);
  // Each currency code in a text must close an isolate that opens before its digits.
  const auto torn = [this] {
    QStringList found;
    // Looks at visible buttons and labels only. Other widgets leave the text empty and drop out at
    // the test for a digit. An empty result means no torn amount, and otherwise each line names
    // the widget that holds one.
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      QString text;
      if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
      if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
      // A currency alone (beside the amount field) is no amount.
      if (!text.contains(QRegularExpression(QStringLiteral("\\d")))) continue;
      // Visits every currency code in the text, stepping over the three letters just found, since
      // one label may hold several amounts.
      for (qsizetype at = text.indexOf(QStringLiteral("MAD")); at >= 0;
           at = text.indexOf(QStringLiteral("MAD"), at + 3)) {
        const qsizetype open = text.lastIndexOf(QChar(0x2066), at);
        const qsizetype close = text.indexOf(QChar(0x2069), at);
        // The nearest opening mark before the code must not have been closed again, a closing mark
        // must follow, and a digit must stand between the opening and the code. With the opening
        // at 0, 120,00 after it and MAD at 8, the closing mark at 11 makes it whole. If the
        // isolate opened only after the digits, just before MAD, the stretch between them would
        // hold no digit and the amount would count as torn.
        const bool whole =
            open >= 0 && close > at && text.lastIndexOf(QChar(0x2069), at) < open &&
            text.mid(open, at - open).contains(QRegularExpression(QStringLiteral("\\d")));
        if (!whole) found << test::LayoutCheck::name(w);
      }
    }
    return found.join(u'\n').toStdString();
  };
  auto* till = showTill();
  EXPECT_EQ(torn(), "");
  test::saveScreen(window.get(), QStringLiteral("amounts_till_ar"));
  {
    auto picking =
        pickOptions(till, AppStrings::of(form.language), QStringLiteral("Brushing"), options,
                    [this](int64_t cents) {
                      // The picker writes its amounts with the function it is given, so this
                      // passes the till's own Arabic formatting; a plain format here would test
                      // something the till does not show.
                      return tillMoney(cents, registry->terminalConfigProvider().state(), "ar");
                    });
    // The label is named after the option's id, 300, so it is present once the option's row has
    // been built.
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>("optionDelta_300") != nullptr; }));
    processEventsFor(50ms);
    EXPECT_EQ(torn(), "");
    test::saveScreen(window.get(), QStringLiteral("amounts_options_ar"));
    find<OverlayDialog>("optionPickerDialog")->dismiss();
    waitUntil([&] { return picking.isReady(); });
  }
  PaymentSetup setup;
  setup.totalCents = 20000;
  setup.currencies = registry->terminalConfigProvider().state()["currencies"];
  setup.paymentCurrencies = {QStringLiteral("MAD"), QStringLiteral("EUR")};
  show(new PaymentScreen(setup));
  // 300 entered against the 200.00 due: the sum given is larger than the total, so the screen has
  // more than the total to write out.
  for (const char* key : {"key_3", "key_0", "key_0"}) click(key);
  EXPECT_EQ(torn(), "");
  test::saveScreen(window.get(), QStringLiteral("amounts_payment_ar"));
  click("payMixed");
  for (const char* key : {"key_1", "key_0", "key_0"}) click(key);
  EXPECT_EQ(torn(), "");
  test::saveScreen(window.get(), QStringLiteral("amounts_payment_mixed_ar"));
}

// The on-screen keyboard never hides what is typed into: at 1024 x 600 the field, its caret and
// what goes with it (the comment's keyboard, the recent numbers) stay in sight on every key.
TEST_F(ScreensFitTest, TheFieldTypedIntoStaysInSightOverTheKeyboard) {
  fillCart();
  const auto inSight = [this](QWidget* w, QRect part = {}) { return inSightUnscrolled(w, part); };
  // Gives the caret in the field's own coordinates, which is what inSightUnscrolled expects for a
  // part of a widget.
  const auto caret = [](ControlledLineEdit* edit) {
    return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  };
  const auto type = [&](const QString& keys, ControlledLineEdit* field, QWidget* with,
                        const QString& tag, const Form& form) {
    // Presses the on-screen keys one at a time and looks after each, because a field or its caret
    // can slip out of view in the middle of a text and be back at its end.
    for (const QChar key : keys) {
      // The key buttons are named after their character, while the space bar has a name of its
      // own. The text can therefore hold only characters that the keyboard shows as keys when they
      // are pressed.
      click(key == u' ' ? "spaceKey" : qPrintable(QStringLiteral("key_") + key));
      processEventsFor(20ms);
      EXPECT_TRUE(inSight(field)) << tag.toStdString() << " after " << QString(key).toStdString();
      EXPECT_TRUE(inSight(field, caret(field))) << tag.toStdString();
      // The companion widget is optional: the address is typed with none, the comment together
      // with its keyboard.
      if (with) {
        EXPECT_TRUE(inSight(with)) << tag.toStdString();
      }
    }
    // Shows that the clicks really arrived: a keyboard that typed nothing would leave the field in
    // sight throughout.
    EXPECT_TRUE(field->text().endsWith(keys));
    test::saveScreen(window.get(),
                     QStringLiteral("keyboard_") + tag + QLatin1Char('_') + form.tag());
  };
  // A single size still gives two forms, French and Arabic. The small window is the one where the
  // keyboard leaves least room.
  for (const Form& form : forms({QSize(1024, 600)})) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    auto* till = showTill();
    {
      auto opening = DeliveryDialog::open(
          till, *registry, deliveryMethods(registry->terminalConfigProvider().state()), {});
      ASSERT_TRUE(waitUntil([&] { return find<ControlledLineEdit>("addressField") != nullptr; }));
      auto* address = find<ControlledLineEdit>("addressField");
      QTest::mouseClick(address, Qt::LeftButton);
      ASSERT_TRUE(waitUntil([&] { return inSight(address); }));
      type(QStringLiteral("rue des orangers quartier gauthier"), address, nullptr,
           QStringLiteral("delivery_address"), form);
      // The typing checks do not close the dialog, so it is dismissed here, and its task is waited
      // for before the next block opens another over the same till.
      find<OverlayDialog>("deliveryDialog")->dismiss();
      waitUntil([&] { return opening.isReady(); });
    }
    {
      // In place before the dialog opens, as the dialog asks for the recent numbers itself. The
      // first entry has a written form and a customer, the others a bare number, so both kinds of
      // row are laid out.
      server->on("GET", QStringLiteral("/api/v1/pos/phone-numbers/recent"),
                 FakeResponse::json(Json::parse(R"({"numbers": [
                     {"number": "212612345678", "number_raw": "06 12 34 56 78",
                      "customer": {"name": "Nadia Benali"}},
                     {"number": "212622222222"}, {"number": "212633333333"}]})")));
      auto opening = CustomerDialog::open(till, *registry, {});
      ASSERT_TRUE(waitUntil([&] { return find<ControlledLineEdit>("phoneField") != nullptr; }));
      auto* phone = find<ControlledLineEdit>("phoneField");
      QTest::mouseClick(phone, Qt::LeftButton);
      // Blank, the phone shows its recent numbers while the keypad is up.
      ASSERT_TRUE(waitUntil([&] { return inSight(find<QWidget>("recentNumbers")); }));
      ASSERT_TRUE(waitUntil([&] { return inSight(find<QWidget>("recentNumberList")); }));
      expectDialogFits("customerDialog", QStringLiteral("customer_keypad"), form);
      waitUntil([&] { return opening.isReady(); });
    }
    {
      // Without options the picker is left with the comment as its content. The empty list has to
      // outlive the task, so it is declared before it.
      const std::vector<ItemOption> none;
      auto picking =
          pickOptions(till, AppStrings::of(form.language), QStringLiteral("Brushing"), none,
                      [](int64_t cents) { return Money::format(cents, QStringLiteral("MAD")); });
      ASSERT_TRUE(waitUntil([&] { return find<QPushButton>("commentToggle") != nullptr; }));
      click("commentToggle");
      auto* comment = find<ControlledLineEdit>("commentField");
      QTest::mouseClick(comment, Qt::LeftButton);
      // The search starts two parents above the field and not at the window, so that a keyboard
      // elsewhere in the window is not taken for this one. If none is found the pointer is null,
      // which counts as out of sight and fails the wait below instead of crashing.
      auto* keyboard = comment->parentWidget()->parentWidget()->findChild<MiniKeyboard*>();
      ASSERT_TRUE(waitUntil([&] { return inSight(keyboard); }));
      type(QStringLiteral("cheveux longs"), comment, keyboard, QStringLiteral("options_comment"),
           form);
      find<OverlayDialog>("optionPickerDialog")->dismiss();
      waitUntil([&] { return picking.isReady(); });
    }
  }
}

// A delivered sale: the fulfilment line under the cart wraps whole.
TEST_F(ScreensFitTest, TheTillOfADelivery) {
  fillCart();
  // The method's id, key and name repeat the delivery entry seeded in the terminal settings. The
  // address and the customer are long on purpose, and because the cart keeps them they hold for
  // all four forms.
  registry->cartProvider().selectDelivery(
      QStringLiteral("12 rue des Orangers, appartement 4, quartier Gauthier, Casablanca"),
      QStringLiteral("Marie-Christine Dupont-Lefèvre"), 4, QStringLiteral("glovo"),
      QStringLiteral("Livraison Glovo"), QStringLiteral("0612345678"));
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.tag().toStdString());
    use(form);
    showTill();
    // Checked before the measuring, since a hidden line could not be found cut and the test would
    // pass without looking at it.
    ASSERT_TRUE(find<QLabel>("fulfilmentText")->isVisible());
    expectFits(QStringLiteral("till_delivery"), form);
  }
}

}  // namespace
}  // namespace corvanta
