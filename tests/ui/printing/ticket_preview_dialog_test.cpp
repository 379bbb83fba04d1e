/*
 * Opens the ticket preview over a bare 1024 by 600 window and checks the answer it gives: true
 * after a click on the print button, false after the close button or Escape. Opening it returns a
 * task while the dialog is already up, so each case finds the dialog among the window's children,
 * acts on it, and only then runs the task to its result. The printing case is repeated in French
 * and in Arabic, with the page's content and sizes checked before the click.
 */
#include "ui/printing/ticket_preview_dialog.h"

#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include "print/ticket_preview.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"
#include "ui_fixture.h"

namespace corvanta {
namespace {

using test::runTask;

QString salonPage(const AppStrings& strings) {
  // The salon, the customer and one item carry characters that HTML gives a meaning to, so a value
  // pasted into the page as it is would change its markup.
  return ticketPreviewHtml(Json::parse(R"({"type":"receipt",
    "restaurant":{"name":"Salon A&B","currency":"MAD","address":"12 rue des Fleurs"},
    "header":"Bienvenue",
    "order":{"reference":"CMD-0042","table":"Cabine 1","is_delivery":true,
      "customer_name":"Nadia <b>","phone":"0600000000","address":"Rue 5",
      "items":[{"quantity":2,"name":"Brushing","line_total":25.0,"options":["Long"]},
               {"quantity":1,"name":"Soin du visage <a href='x'>","line_total":40.0}],
      "total":65.0,"paid":true,"payment_method":"cash"}})"),
                           strings);
}

class TicketPreviewDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(1024, 600);
    theme::apply(&window);
    window.show();
  }
  QWidget window;
};

TEST_F(TicketPreviewDialog, OnlyPrintNowAsksToPrint) {
  for (const char* code : {"fr", "ar"}) {
    SCOPED_TRACE(code);
    const AppStrings strings = AppStrings::of(QString::fromLatin1(code));
    window.setLayoutDirection(strings.isRtl() ? Qt::RightToLeft : Qt::LeftToRight);
    auto showing = showTicketPreviewDialog(&window, salonPage(strings), strings);
    auto* dialog = window.findChild<OverlayDialog*>(QStringLiteral("ticketPreviewDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* page = dialog->findChild<QTextBrowser*>(QStringLiteral("ticketPreviewPage"));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->openLinks());
    EXPECT_TRUE(page->toPlainText().contains(QStringLiteral("Salon A&B")));
    // Unescaped, the <b> would be read as a tag and vanish from the plain text, so finding it
    // whole shows that the name was escaped.
    EXPECT_TRUE(page->toPlainText().contains(QStringLiteral("Nadia <b>")));
    auto* print = dialog->findChild<QPushButton*>(QStringLiteral("printNowButton"));
    auto* close = dialog->findChild<QPushButton*>(QStringLiteral("closeButton"));
    ASSERT_NE(print, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(print->text(), strings.printNow());
    EXPECT_GE(print->height(), theme::kControlHeight);
    EXPECT_TRUE(window.rect().contains(dialog->card()->geometry()));
    EXPECT_GE(page->height(), 300) << "room for a ticket on a 600-pixel screen";
    test::saveScreen(&window, QStringLiteral("ticket_preview_dialog_%1").arg(code));
    QTest::mouseClick(print, Qt::LeftButton);
    // Run only after the click, since the task has no answer before it.
    EXPECT_TRUE(runTask(std::move(showing)));
  }

  auto closing =
      showTicketPreviewDialog(&window, salonPage(AppStrings::of("fr")), AppStrings::of("fr"));
  auto* dialog = window.findChild<OverlayDialog*>(QStringLiteral("ticketPreviewDialog"));
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
  EXPECT_FALSE(runTask(std::move(closing)));

  auto dismissing =
      showTicketPreviewDialog(&window, QStringLiteral("<p>x</p>"), AppStrings::of("fr"));
  dialog = window.findChild<OverlayDialog*>(QStringLiteral("ticketPreviewDialog"));
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_FALSE(runTask(std::move(dismissing)));
}

}  // namespace
}  // namespace corvanta
