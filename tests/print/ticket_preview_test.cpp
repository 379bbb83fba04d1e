/*
 * Checks the HTML that ticketPreviewHtml makes from a ticket's JSON and a set of interface
 * strings. Tests start from a small receipt, change or remove members, and look for exact
 * fragments, so tags, styles and line breaks are part of what is fixed here. One test loads the
 * HTML into a QTextDocument and measures the layout, since correct markup alone doesn't show where
 * Qt places an amount.
 */
#include "print/ticket_preview.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include "core/errors.h"
#include "core/money.h"
#include "i18n/app_strings.h"

namespace corvanta {
namespace {

// Splitting a text that ends with a line break leaves an empty last piece. Taking it off both
// checks that final break and leaves the real lines.
QStringList linesOf(const QString& html) {
  QStringList lines = html.split(QLatin1Char('\n'));
  EXPECT_EQ(lines.takeLast(), QString()) << "every line ends with a line break";
  return lines;
}

// An amount as the preview writes it: the till's form, held together by no-break spaces.
QString shown(int64_t cents) {
  // Amounts go through the same Money::format as the till, then narrow no-break spaces become
  // ordinary no-break ones. An expected text typed with plain spaces would not match the HTML.
  return Money::format(cents, QStringLiteral("MAD")).trimmed().replace(QChar(0x202F), QChar::Nbsp);
}

// Returned by value, so each test changes its own copy. The ampersand calls for escaping, and the
// header mixes CRLF breaks, an empty line and outer blanks, from which two lines must come out.
Json salonReceipt() {
  return Json::parse(R"({"type":"receipt",
    "restaurant":{"name":"Salon A&B","currency":"MAD"},
    "header":"Bienvenue\r\n\r\n  Merci  ",
    "order":{"items":[{"quantity":2,"name":"Brushing","line_total":25.0,"options":["Long"]}],
      "total":25.0,"paid":true,"payment_method":"cash"}})");
}

TEST(TicketPreview, AReceiptGivesItsLinesInOrder) {
  const QStringList lines = linesOf(ticketPreviewHtml(salonReceipt(), AppStrings::of("fr")));
  // The two <hr/> in a row show that a separator is written even with nothing between it and the
  // one before. The ticket has no footer, so the closing line is the default thanks, and the
  // payment method appears as its raw key, "cash".
  const QStringList expected = {
      R"(<html><body style="font-family:monospace;font-size:14px;margin:0;padding:10px;">)",
      R"(<div style="text-align:center;font-size:18px;font-weight:bold;">Salon A&amp;B</div>)",
      R"(<div style="text-align:center;">Bienvenue</div>)",
      R"(<div style="text-align:center;">Merci</div>)",
      "<hr/>",
      "<hr/>",
      R"(<table width="100%" style="width:100%;border-collapse:collapse;">)",
      R"(<tr><td style="text-align:left;">2x Brushing</td><td style="text-align:right;">)" +
          shown(2500) + "</td></tr>",
      R"(<tr><td colspan="2" style="padding-left:12px;font-size:16px;font-weight:bold;">+ Long</td></tr>)",
      "</table>",
      "<hr/>",
      R"(<div style="font-weight:bold;">TOTAL: )" + shown(2500) + "</div>",
      "<div>Payée (cash)</div>",
      "<hr/>",
      R"(<div style="text-align:center;">Merci de votre visite</div>)",
      "</body></html>",
  };
  EXPECT_EQ(lines, expected);
}

TEST(TicketPreview, DefaultsAndOptionalLines) {
  Json receipt = salonReceipt();
  // A null total prints a dash before the currency, "paid" counts only as a true boolean and so
  // "yes" reads as unpaid, and an absent line_total leaves its cell empty. The note is trimmed and
  // then escaped, so its tags show as text.
  receipt["order"]["total"] = nullptr;
  receipt["order"]["paid"] = "yes";
  receipt["order"]["items"][0].erase("line_total");
  receipt["order"]["note"] = " <b>vite</b> ";
  const QString html = ticketPreviewHtml(receipt, AppStrings::of("fr"));
  EXPECT_TRUE(html.contains("<div style=\"font-weight:bold;\">TOTAL: - MAD</div>\n"));
  EXPECT_TRUE(html.contains("<div>Non payée</div>\n"));
  EXPECT_TRUE(html.contains("<td style=\"text-align:right;\"></td>"));
  EXPECT_TRUE(html.contains("<div>Note: &lt;b&gt;vite&lt;/b&gt;</div>\n"));

  Json day = Json::parse(R"({"type":"day_report","report":{"date":"2026-12-19","total":12.5}})");
  const QString dayHtml = ticketPreviewHtml(day, AppStrings::of("fr"));
  EXPECT_TRUE(dayHtml.contains("<div>Commandes: 0</div>\n"));
  EXPECT_TRUE(dayHtml.contains("<div>Journée: 2026-12-19</div>\n"));
  EXPECT_FALSE(dayHtml.contains("En ligne"));

  // Zero and absent differ: "online":0 prints its line with 0,00, and once the member is erased
  // the line goes. The number of orders above behaves otherwise, as its line prints 0 when the
  // report has none.
  Json session = Json::parse(R"({"type":"session_report","report":{"online":0}})");
  EXPECT_TRUE(
      ticketPreviewHtml(session, AppStrings::of("fr")).contains("<div>En ligne: 0,00</div>\n"));
  session["report"].erase("online");
  EXPECT_FALSE(ticketPreviewHtml(session, AppStrings::of("fr")).contains("En ligne"));

  const QString test = ticketPreviewHtml(Json::parse(R"({"type":"test","footer":"Au revoir"})"),
                                         AppStrings::of("fr"));
  EXPECT_TRUE(test.contains("<hr/>\n<hr/>\n<div style=\"text-align:center;\">Au revoir</div>\n"));
}

// As the preview dialog shows it: Qt's own rich text.
TEST(TicketPreview, NamesStandApartFromTheirAmountsWithTheTillsMoneyAndALocalDate) {
  Json receipt = salonReceipt();
  receipt["order"]["items"] =
      Json::parse(R"([{"quantity":1,"name":"Coupe homme","line_total":1234.5}])");
  receipt["order"]["total"] = 1234.5;
  receipt["order"]["created_at"] = "2025-03-05T14:07:00.000";
  const QString html = ticketPreviewHtml(receipt, AppStrings::of("fr"));
  QTextDocument document;
  document.setHtml(html);
  // The width must be set for the table to have a definite space to spread over; the measurement
  // below relies on these 400 units.
  document.setTextWidth(400);
  // toPlainText turns no-break spaces into plain ones, which is why these texts are written with
  // ordinary spaces.
  const QString text = document.toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("TOTAL: 1 234,50 MAD"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Date: 05/03/2025 14:07"))) << text.toStdString();
  // The table spreads over the page: the amount stands at the right edge, far from the name.
  QTextTable* table = nullptr;
  for (QTextFrame* frame : document.rootFrame()->childFrames()) {
    // Child frames may be of other kinds, for which the cast gives null; the first real table is
    // kept.
    if (!table) table = qobject_cast<QTextTable*>(frame);
  }
  ASSERT_NE(table, nullptr);
  const QRectF spread = document.documentLayout()->frameBoundingRect(table);
  // The body pads 10 on each side, leaving 380 of 400, and the table must exceed 342 of them. A
  // table shrunk to its content would fail.
  EXPECT_GT(spread.width(), 0.9 * (400 - 20)) << "the page less its padding";
  // Read from the cell's block, the text keeps its no-break spaces, so it is compared with shown()
  // and not with a typed amount.
  EXPECT_EQ(table->cellAt(0, 1).firstCursorPosition().block().text(), shown(123450));
  // A total that is no number, and a date that is no time, stand as they are.
  receipt["order"]["total"] = "beaucoup";
  receipt["order"]["created_at"] = "hier";
  const QString odd = ticketPreviewHtml(receipt, AppStrings::of("fr"));
  EXPECT_TRUE(odd.contains("TOTAL: beaucoup MAD</div>"));
  EXPECT_TRUE(odd.contains("<div>Date: hier</div>"));
}

TEST(TicketPreview, TheDeliveryBlockFollowsTheInterfaceLanguage) {
  Json receipt = salonReceipt();
  receipt["order"]["is_delivery"] = true;
  receipt["order"]["customer_name"] = " Nadia ";
  // An empty phone gives no line: the customer's name is followed directly by the separator. The
  // name itself loses its outer blanks.
  receipt["order"]["phone"] = "";
  const AppStrings fr = AppStrings::of("fr");
  const QString html = ticketPreviewHtml(receipt, fr);
  EXPECT_TRUE(html.contains("<div style=\"font-weight:bold;text-align:center;\">" + fr.delivery() +
                            "</div>\n<div>" + fr.customerName() + ": Nadia</div>\n<hr/>"));
  receipt["order"]["is_delivery"] = false;
  receipt["order"]["is_pickup"] = true;
  const AppStrings ar = AppStrings::of("ar");
  // The string is escaped before the search because the HTML holds the escaped form.
  EXPECT_TRUE(ticketPreviewHtml(receipt, ar).contains(_escape(ar.pickupOnSite())));
}

TEST(TicketPreview, MembersOfTheWrongKindFail) {
  // Wrong kinds at each depth: the restaurant, the order, one item, the items as a map, and the
  // report. They raise an exception, unlike absent members, which the tests above show falling
  // back to defaults.
  for (const char* ticket :
       {R"({"restaurant":"Salon"})", R"({"order":[1]})", R"({"order":{"items":[1]}})",
        R"({"order":{"items":{}}})", R"({"type":"day_report","report":3})"}) {
    SCOPED_TRACE(ticket);
    EXPECT_THROW(ticketPreviewHtml(Json::parse(ticket), AppStrings::of("fr")),
                 InvalidDataException);
  }
  // Quotes stay as they are, so the result suits text between tags, not an attribute's value.
  EXPECT_EQ(_escape("a<b>&\"'"), "a&lt;b&gt;&amp;\"'");
}

}  // namespace
}  // namespace corvanta
