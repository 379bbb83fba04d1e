/*
 * Drives the print queue dialog on a 1024 by 600 window, against a real local outbox table and a
 * fake server. Each test first stores its settings and outbox rows, then calls show(), which opens
 * the dialog and waits until both the local list and the server list have finished loading. After
 * that it reads labels by object name, rows through the list's model, and button states through
 * the row delegate. Rows and settings have to be in place before show(), since the tests read the
 * dialog's first load.
 */
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include "app/shell/detach.h"
#include "data/local/pos_database.h"
#include "print/print_service.h"
#include "screen_fixture.h"
#include "test_fixtures.h"
#include "ui/printing/print_queue_dialog.h"

namespace corvanta::test {
namespace {

// Holds the page the dialog opens over and the helpers that fill the outbox. SetUp gives the
// print-jobs address an empty list, so a test that doesn't care about the server still gets a load
// that ends; a test that does care registers its own answer before calling show().
class PrintQueueDialogTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    window->resize(1024, 600);
    page = open(new Page);
    server->on("GET", QStringLiteral("/api/v1/pos/print-jobs"),
               FakeResponse::json(Json::parse(R"({"jobs":[]})")));
  }

  // Adds n rows that differ only in their time: row i is created at from + i seconds, so
  // insert("pending", 2, 200000) gives 200000 and 200001. The tests choose from to decide where a
  // group stands in the newest-first list.
  void insert(const QString& status, int n, int64_t from,
              const QString& payload = QStringLiteral("{}"),
              const QString& type = QStringLiteral("receipt"), int64_t attempts = 0) {
    runTask(db.batch([&](Batch& b) {
      for (int i = 0; i < n; ++i) {
        PrintOutboxCompanion row;
        row.type = type;
        row.payloadJson = payload;
        row.status = status;
        row.attempts = attempts;
        row.createdAt = QDateTime::fromSecsSinceEpoch(from + i, Qt::UTC);
        b.insert(db.printOutbox, row);
      }
    }));
  }

  // A payload with just enough in it for the row title to show the order reference.
  static QString receiptOf(const char* reference) {
    return QStringLiteral(R"({"type":"receipt","order":{"reference":"%1"}})")
        .arg(QLatin1String(reference));
  }

  // The task is started without being awaited, and the dialog is then looked for under the window.
  // Returns null if no dialog ever appeared, which is why callers assert on the result before
  // using it.
  PrintQueueDialog* show() {
    detach(showPrintQueueDialog(page), QStringLiteral("test"));
    PrintQueueDialog* dialog = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      dialog = window->findChild<PrintQueueDialog*>();
      return dialog && dialog->isLoaded() && !serverLoading(dialog);
    }));
    processEventsFor(std::chrono::milliseconds(30));
    return dialog;
  }
  // The refresh button is disabled while the server list loads, so its state stands for the load
  // itself.
  static bool serverLoading(PrintQueueDialog* d) {
    return d->findChild<QToolButton*>(QStringLiteral("serverRefresh"))->isEnabled() == false;
  }
  QString text(const char* name) const { return find<QLabel>(name)->text(); }
  // The row buttons are areas the delegate computes, not widgets, so the click goes to the list's
  // viewport at the centre of the action's rectangle. The row is scrolled into view first because
  // visualRect() is in viewport coordinates. The layout direction is passed along because it
  // decides where the buttons lie.
  void clickRow(PrintQueueDialog* d, int row, PrintQueueRowDelegate::Action action) {
    QListView* list = d->localList();
    const QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    const QRect rect =
        d->localDelegate()->actionRect(list->visualRect(index), action, list->layoutDirection());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  }

  Page* page = nullptr;
};

TEST_F(PrintQueueDialogTest, anEmptyQueueAndAServerThatFailsFirst) {
  // Takes the place of the empty list from SetUp, so the dialog's very first load of the server
  // tab fails.
  server->on("GET", QStringLiteral("/api/v1/pos/print-jobs"), FakeResponse::empty(500));
  runTask(
      settings().setPrinterConfig(Json::parse(R"({"connection":"network","host":"127.0.0.40"})")));
  PrintQueueDialog* dialog = show();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(find<QLabel>("localQueueEmpty")->isVisible());
  EXPECT_EQ(text("localQueueEmpty"), QStringLiteral("Aucun ticket en file d’impression."));
  EXPECT_EQ(text("localPendingCount"), QStringLiteral("En attente : 0"));
  EXPECT_EQ(text("localFailedCount"), QStringLiteral("En échec : 0"));
  // The stored configuration has no port, yet the line shows 9100: the default is filled in for
  // display.
  EXPECT_EQ(text("printQueueDiagnostics"),
            QStringLiteral("Mode d’impression : Direct (imprimante locale) · Reçus : activés · "
                           "127.0.0.40:9100"));
  EXPECT_FALSE(find<QLabel>("printQueueAgentNotice")->isVisible());
  EXPECT_EQ(text("printQueueVersion").left(1), QStringLiteral("v"));
  EXPECT_EQ(text("serverState"), QStringLiteral("File serveur indisponible (hors ligne ?)."));

  // A good load shows the jobs; a failing reload keeps them without an error.
  server->on("GET", QStringLiteral("/api/v1/pos/print-jobs"),
             FakeResponse::json(Json::parse(
                 R"({"jobs":[{"type":"test","reference":"R-1","printer":"Bar","status":"processing",
                              "created_at":"2025-03-14T09:05:00Z"}, 3]})")));
  // The answer holds one job object and the bare number 3. The entry that is no object is skipped
  // and the good one is still listed, so the count is 1.
  runTask(dialog->loadServer());
  EXPECT_EQ(dialog->serverList()->model()->rowCount(), 1);
  EXPECT_EQ(dialog->serverList()->model()->index(0, 0).data().toString(),
            QStringLiteral("test · R-1 · Bar"));
  EXPECT_FALSE(find<QLabel>("serverCounts")->isVisible());
  // This reload is answered with a JSON array where an object with "jobs" is expected. It counts
  // as a failed load, so the row from the load before stays.
  server->on("GET", QStringLiteral("/api/v1/pos/print-jobs"), FakeResponse::json(Json::array()));
  runTask(dialog->loadServer());
  EXPECT_EQ(dialog->serverList()->model()->rowCount(), 1);
  // A widget on a tab that isn't current is not visible, so the server tab is selected before the
  // list's visibility is checked.
  find<QTabWidget>("printQueueTabs")->setCurrentIndex(1);
  EXPECT_TRUE(dialog->serverList()->isVisible());
  saveScreen(window.get(), QStringLiteral("print_queue_server_fr"));
}

TEST_F(PrintQueueDialogTest, rowsCountsAndTheAgentMode) {
  runTask(settings().setReceiptPrintMode(QStringLiteral("agent")));
  runTask(
      settings().setPrinterConfig(Json::parse(R"({"connection":"usb","usb_name":"Caisse 1"})")));
  // 453 rows in four separate time ranges: failed from 1000, done from 100000, pending from 200000
  // and printing at 300000. The numbers go past the list's limit, and the printing row is the
  // newest of all.
  insert(QStringLiteral("failed"), 250, 1000);
  insert(QStringLiteral("done"), 200, 100000);
  insert(QStringLiteral("pending"), 2, 200000, receiptOf("T-0042"));
  insert(QStringLiteral("printing"), 1, 300000, QStringLiteral("{}"), QStringLiteral("day_report"),
         2);
  PrintQueueDialog* dialog = show();
  ASSERT_NE(dialog, nullptr);
  // Two pending rows and the one being printed make 3: a ticket at the printer still counts as
  // waiting.
  EXPECT_EQ(text("localPendingCount"), QStringLiteral("En attente : 3"));
  // The count covers the whole table and not just the rows listed: 250 failed, while the list
  // below holds 200 rows in all.
  EXPECT_EQ(text("localFailedCount"), QStringLiteral("En échec : 250"));
  EXPECT_TRUE(find<QLabel>("printQueueAgentNotice")->isVisible());
  EXPECT_TRUE(text("printQueueDiagnostics")
                  .startsWith(QStringLiteral("Mode d’impression : Agent d’impression")));
  EXPECT_TRUE(text("printQueueDiagnostics").endsWith(QStringLiteral("Caisse 1")));

  QAbstractItemModel* model = dialog->localList()->model();
  // Asserted, not just expected, because the rows read below rely on the list being filled.
  ASSERT_EQ(model->rowCount(), 200);
  // Waiting rows come first, newest first.
  const QModelIndex printing = model->index(0, 0);
  EXPECT_EQ(printing.data().toString(), QStringLiteral("Imprimer la journée"));
  // A ticket that is being printed can't be sent again, but it can still be removed.
  EXPECT_FALSE(dialog->localDelegate()->actionEnabled(printing, PrintQueueRowDelegate::retry));
  EXPECT_TRUE(dialog->localDelegate()->actionEnabled(printing, PrintQueueRowDelegate::remove));
  // The title is the type's label followed by the payload's reference. The day report above has an
  // empty payload, so its title is the label alone.
  EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("Ticket de caisse · T-0042"));
  EXPECT_TRUE(
      dialog->localDelegate()->actionEnabled(model->index(1, 0), PrintQueueRowDelegate::retry));
  saveScreen(window.get(), QStringLiteral("print_queue_local_fr"));

  // Pausing shows the banner and the resume chip.
  runTask(dialog->setPaused(true));
  EXPECT_TRUE(find<QLabel>("pausedBanner")->isVisible());
  EXPECT_EQ(find<QPushButton>("pauseChip")->text(), QStringLiteral("▶ Reprendre l’impression"));
  // The pause is stored in the settings as well as shown in the dialog.
  EXPECT_TRUE(runTask(settings().printPaused()));
  runTask(dialog->setPaused(false));
  EXPECT_EQ(find<QPushButton>("pauseChip")->text(), QStringLiteral("⏸ Suspendre l’impression"));
}

TEST_F(PrintQueueDialogTest, retryAllHoldsEverythingButClose) {
  // Points the printer at a local port meant to refuse connections, so a retry really runs and
  // fails.
  runTask(settings().setPrinterConfig(
      Json::parse(QStringLiteral(R"({"connection":"network","host":"127.0.0.1","port":%1})")
                      .arg(closedPort())
                      .toStdString())));
  insert(QStringLiteral("failed"), 1, 1000);
  PrintQueueDialog* dialog = show();
  ASSERT_NE(dialog, nullptr);
  click("retryAllButton");
  // Read straight after the click: the dialog must be busy at once, so that a second tap can't
  // start another run.
  EXPECT_TRUE(dialog->isBusy());
  EXPECT_FALSE(find<QPushButton>("retryAllButton")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("clearQueueButton")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("pauseChip")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("closeButton")->isEnabled());
  const QModelIndex row = dialog->localList()->model()->index(0, 0);
  // The row buttons are held as well, and the delegate is where that shows, since they have no
  // widgets of their own.
  for (auto a : {PrintQueueRowDelegate::preview, PrintQueueRowDelegate::retry,
                 PrintQueueRowDelegate::remove}) {
    EXPECT_FALSE(dialog->localDelegate()->actionEnabled(row, a));
  }
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
  // The run counts the tickets printed, not those tried: one was tried and refused, so the bar
  // says 0.
  EXPECT_EQ(barText(), QStringLiteral("0 ticket(s) imprimé(s)"));

  // One ticket's retry through its row button, once the row shows the failed attempt.
  ASSERT_TRUE(waitUntil([&] {
    return !dialog->localList()
                ->model()
                ->index(0, 0)
                .data(PrintQueueModel::errorRole)
                .toString()
                .isEmpty();
  }));
  // An error makes its row taller and so can move the buttons. The layout gets time to settle
  // before clickRow() works out where to press.
  processEventsFor(std::chrono::milliseconds(50));
  clickRow(dialog, 0, PrintQueueRowDelegate::retry);
  // The bar still holds the message of the run before, so the wait is for the new text and not
  // just for the end of the busy state.
  ASSERT_TRUE(waitUntil(
      [&] { return !dialog->isBusy() && barText() == QStringLiteral("Imprimante injoignable."); }));
}

TEST_F(PrintQueueDialogTest, previewOfABadPayloadAndDeleteAfterConfirmation) {
  // The payload can't be parsed, so the preview has nothing to draw and has to report a failure.
  insert(QStringLiteral("failed"), 1, 1000, QStringLiteral("not json"));
  PrintQueueDialog* dialog = show();
  ASSERT_NE(dialog, nullptr);
  clickRow(dialog, 0, PrintQueueRowDelegate::preview);
  EXPECT_TRUE(waitUntil(
      [&] { return barText() == QStringLiteral("L’opération n’a pas abouti. Réessayez."); }));

  clickRow(dialog, 0, PrintQueueRowDelegate::remove);
  // find() gives null until the confirmation is on the screen, which makes the button's presence
  // the sign that it opened.
  ASSERT_TRUE(waitUntil([&] { return find<QPushButton>("confirmYes") != nullptr; }));
  click("confirmCancel");
  // Cancelling leaves no change to wait for, so a wrong deletion is given a fixed time to happen
  // before the row is counted.
  processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(runTask(db.count(db.printOutbox)), 1);
  clickRow(dialog, 0, PrintQueueRowDelegate::remove);
  ASSERT_TRUE(waitUntil([&] { return find<QPushButton>("confirmYes") != nullptr; }));
  click("confirmYes");
  EXPECT_TRUE(waitUntil([&] { return dialog->localList()->model()->rowCount() == 0; }));
  // The row is gone from the table too, not just from the list.
  EXPECT_EQ(runTask(db.count(db.printOutbox)), 0);
}

TEST_F(PrintQueueDialogTest, aLongErrorTakesTwoLinesAndATapShowsItWhole) {
  insert(QStringLiteral("failed"), 1, 1000, receiptOf("T-0007"), QStringLiteral("receipt"), 8);
  const QString error = QStringLiteral(
      "Ticket conservé : impression automatique arrêtée après 8 tentatives. Réessayez ou "
      "supprimez-le depuis la file d’impression.");
  // Only lastError is set, so the update leaves the other columns of the failed row alone.
  PrintOutboxCompanion set;
  set.lastError = std::optional<QString>(error);
  runTask(db.update(db.printOutbox, db.printOutbox.status == QStringLiteral("failed"), set));
  insert(QStringLiteral("pending"), 1, 2000, receiptOf("T-0008"));
  PrintQueueDialog* dialog = show();
  ASSERT_NE(dialog, nullptr);
  QListView* list = dialog->localList();
  ASSERT_EQ(list->model()->rowCount(), 2);
  // Newest first: the pending row, then the failed one.
  const QModelIndex failed = list->model()->index(1, 0);
  const QModelIndex pending = list->model()->index(0, 0);
  ASSERT_EQ(failed.data(PrintQueueModel::errorRole).toString(), error);
  // Both rows use the same type and a reference of the same length, so the difference in height
  // comes from the error text. The limit of 1.5 font heights lies between one line and two: with a
  // 16 pixel font the row must be at least 24 pixels taller, which a single line would not reach.
  const int withError = list->visualRect(failed).height();
  const int without = list->visualRect(pending).height();
  // Two lines of error where there used to be one.
  EXPECT_GE(withError - without, 1.5 * QFontMetrics(list->font()).height());
  saveScreen(window.get(), QStringLiteral("print_queue_long_error_fr"));

  // A tap on the row, away from its buttons, shows the whole text; the buttons still act.
  const QRect row = list->visualRect(failed);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    QPoint(row.left() + 80, row.bottom() - 8));
  ASSERT_TRUE(waitUntil([&] { return find<QLabel>("printQueueErrorText") != nullptr; }));
  EXPECT_EQ(text("printQueueErrorText"), error);
  saveScreen(window.get(), QStringLiteral("print_queue_error_whole_fr"));
  click("errorCloseButton");
  ASSERT_TRUE(waitUntil([&] { return find<QLabel>("printQueueErrorText") == nullptr; }));
  EXPECT_NE(window->findChild<PrintQueueDialog*>(), nullptr) << "the queue stays open";
  // A row without an error shows nothing on a tap.
  const QRect plain = list->visualRect(pending);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    QPoint(plain.left() + 80, plain.center().y()));
  // Nothing is expected to appear, so a fixed wait stands in for a condition.
  processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(find<QLabel>("printQueueErrorText"), nullptr);
}

TEST_F(PrintQueueDialogTest, withoutAnyPrinterTheQueueSaysSo) {
  PrintQueueDialog* dialog = show();
  ASSERT_NE(dialog, nullptr);
  // Without a stored configuration the mode and receipt parts keep their defaults, and the printer
  // part turns into a sentence.
  EXPECT_EQ(text("printQueueDiagnostics"),
            QStringLiteral("Mode d’impression : Direct (imprimante locale) · Reçus : activés · "
                           "Aucune imprimante configurée"));
}

TEST_F(PrintQueueDialogTest, arabicFitsTheSmallScreen) {
  useLanguage(QStringLiteral("ar"));
  insert(QStringLiteral("pending"), 3, 200000, receiptOf("T-0042"));
  insert(QStringLiteral("failed"), 1, 1000, QStringLiteral("{}"), QStringLiteral("session_report"),
         3);
  PrintOutboxCompanion set;
  set.lastError = std::optional<QString>(PrintService::kStoppedAfterMaxAttempts);
  runTask(db.update(db.printOutbox, db.printOutbox.status == QStringLiteral("failed"), set));
  PrintQueueDialog* dialog = show();
  ASSERT_NE(dialog, nullptr);
  // The Arabic texts and the taller failed row must not push the card past the 1024 by 600 window.
  EXPECT_TRUE(window->rect().contains(dialog->card()->geometry()));
  EXPECT_TRUE(
      window->rect().contains(find<QPushButton>("closeButton")->mapTo(window.get(), QPoint(0, 0))));
  EXPECT_GE(find<QPushButton>("closeButton")->height(), 48);
  saveScreen(window.get(), QStringLiteral("print_queue_local_ar"));
  find<QTabWidget>("printQueueTabs")->setCurrentIndex(1);
  saveScreen(window.get(), QStringLiteral("print_queue_server_ar"));
}

}  // namespace
}  // namespace corvanta::test
