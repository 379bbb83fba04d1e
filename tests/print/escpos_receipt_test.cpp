/*
 * Checks the receipt printed as text, both as raw ESC/POS bytes and as the lines a printer would
 * show. The tests mostly start from orderOTicket, change a few fields and render: renderTicket
 * gives the bytes, and printTicket decodes them into lines with their style, plus cuts, drawer
 * kicks and the order of events. Expected rows are padded to the paper, 48 columns by default and
 * 32 at 384 dots, so a wrong width shows up as a missing line. The last tests cover the choice of
 * renderer, the limits on paper width and the task form.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "print/ticket_text.h"
#include "print_fixture.h"
#include "run_task.h"

namespace corvanta {
namespace {

using test::bytesOf;
using test::hexOf;
using test::orderOTicket;
using test::printTicket;
using test::renderTicket;

// Holds no state; it only groups the tests under one name.
class LatinReceipt : public ::testing::Test {};

// Turns a literal into a QByteArray. The braced list in the first test needs this, because a
// range-for over such a list wants every entry to have the same type.
QByteArray text(const char* t) { return QByteArray(t); }
QByteArray spaces(int n) { return QByteArray(n, ' '); }

TEST_F(LatinReceipt, OrderOPrintsItsBlocksByteForByte) {
  const QByteArray bytes = renderTicket(orderOTicket());
  // Reset, centre, double size and bold, then the name. The line feed comes before size, bold and
  // alignment are put back, so the whole title line keeps its style, and the rule of 48 dashes
  // starts at the left in normal type.
  const QByteArray start = bytesOf("1B 40 1B 61 01 1D 21 11 1B 45 01") + "Salon A" +
                           bytesOf("0A 1D 21 00 1B 45 00 1B 61 00") + QByteArray(48, '-') + '\n';
  EXPECT_TRUE(bytes.startsWith(start)) << hexOf(bytes.left(80));
  for (const QByteArray& part : {
           // Label, blanks and value fill 48 columns: 9 + 31 + 8 for the reference, 5 + 34 + 9 for
           // the total. This loop only proves that each part is present; the next test proves
           // their order.
           text("Reference") + spaces(31) + "CMD-0042\n",
           text("Table") + spaces(35) + "Cabine 1\n",
           text("Serveur") + spaces(37) + "Sara\n",
           text("Date") + spaces(28) + "05/03/2025 14:07\n",
           text("2x Shampooing") + spaces(26) + "25,00 MAD\n",
           text("   + Long\n"),
           bytesOf("1B 45 01") + "TOTAL" + spaces(34) + "25,00 MAD" + bytesOf("0A 1B 45 00"),
           text("Payee (cash)\n"),
       }) {
    EXPECT_TRUE(bytes.contains(part)) << part.toStdString();
  }
  // The first 0A ends the footer line and three more feed the paper past the blade. Then come the
  // cut (1D 56 42 00) and the drawer pulse (1B 70).
  const QByteArray end = bytesOf("1B 61 01") + "Merci de votre visite" +
                         bytesOf("0A 0A 0A 0A 1D 56 42 00 1B 70 00 19 FA");
  EXPECT_TRUE(bytes.endsWith(end)) << hexOf(bytes.right(40));
  // Nothing without a value: no address, phone, mode, delivery block or note.
  EXPECT_FALSE(bytes.contains("Adresse"));
  EXPECT_FALSE(bytes.contains("Mode"));
  EXPECT_FALSE(bytes.contains("RETRAIT"));
  EXPECT_FALSE(bytes.contains("Note"));
}

TEST_F(LatinReceipt, PrintsInOrderAsAPrinterReadsIt) {
  const test::Printout p = printTicket(orderOTicket(), 384);
  EXPECT_EQ(p.texts(), (std::vector<std::string>{
                           "Salon A",
                           std::string(32, '-'),
                           "Reference               CMD-0042",
                           "Table                   Cabine 1",
                           "Serveur                     Sara",
                           "Date            05/03/2025 14:07",
                           std::string(32, '-'),
                           "2x Shampooing          25,00 MAD",
                           "   + Long",
                           std::string(32, '-'),
                           "TOTAL                  25,00 MAD",
                           "Payee (cash)",
                           std::string(32, '-'),
                           "Merci de votre visite",
                           "",
                           "",
                           "",
                       }));
  // Align 1 is centred; 0 is left and 2 is right.
  EXPECT_TRUE(p.lines[0].big && p.lines[0].bold && p.lines[0].align == 1);
  EXPECT_TRUE(p.lineStarting("TOTAL")->bold);
  EXPECT_FALSE(p.lineStarting("Payee")->bold);
  EXPECT_EQ(p.lineStarting("Merci")->align, 1);
  // The drawer opens after the cut, as the very last command.
  EXPECT_EQ(p.events.back(), "kick");
  EXPECT_EQ(p.events[p.events.size() - 2], "cut");
}

TEST_F(LatinReceipt, PaymentLinesAndTheDrawerFollowTheTicket) {
  Json card = orderOTicket();
  card["order"]["payment_method"] = "card";
  card["open_drawer"] = false;
  EXPECT_TRUE(renderTicket(card).endsWith(bytesOf("0A 0A 0A 0A 1D 56 42 00")));
  EXPECT_TRUE(renderTicket(card).contains("Payee (card)\n"));

  // Only a boolean true counts as paid: the text "true" prints the unpaid line.
  Json textPaid = orderOTicket();
  textPaid["order"]["paid"] = "true";
  textPaid["open_drawer"] = "true";  // only the boolean kicks
  const test::Printout p = printTicket(textPaid);
  EXPECT_TRUE(p.hasLineStarting("Non payee"));
  EXPECT_EQ(p.kicks, 0);

  Json noMethod = orderOTicket();
  noMethod["order"].erase("payment_method");
  EXPECT_TRUE(printTicket(noMethod).hasLineStarting("Payee (-)"));
  Json noTotal = orderOTicket();
  noTotal["order"]["total"] = nullptr;
  // A total without a value still gets its row, with a dash at the right edge: 5 + 42 + 1 = 48.
  EXPECT_TRUE(printTicket(noTotal).hasLineStarting("TOTAL" + std::string(42, ' ') + "-"));
}

TEST_F(LatinReceipt, ALogoReplacesTheBigTitle) {
  Json withLogo = orderOTicket();
  withLogo["logo"] = "AQID";
  withLogo["mode"] = "BAU=";
  const QByteArray bytes = renderTicket(withLogo);
  // The decoded logo bytes 01 02 03 go out unchanged, followed by a line feed and a fresh centre
  // command. The double-size command 1D 21 11 must then be absent, as no title is printed.
  EXPECT_TRUE(bytes.startsWith(bytesOf("1B 40 1B 61 01 01 02 03 0A 1B 61 01")))
      << hexOf(bytes.left(16));
  EXPECT_FALSE(bytes.contains(bytesOf("1D 21 11")));
  // The mode picture stands right, after the header.
  EXPECT_TRUE(bytes.contains(bytesOf("1B 61 00 1B 61 02 04 05 0A 1B 61 00 2D 2D")));

  // A logo that does not decode brings the big title back, so the receipt is never left without a
  // heading.
  Json junkLogo = orderOTicket();
  junkLogo["logo"] = "%%%";
  EXPECT_TRUE(renderTicket(junkLogo).startsWith(bytesOf("1B 40 1B 61 01 1D 21 11")));
}

TEST_F(LatinReceipt, DescriptionHeaderFooterAndDetailsAreFoldedAndWrapped) {
  Json t = orderOTicket();
  t["restaurant"]["description"] = "Soins et beauté – depuis 1998";
  t["restaurant"]["address"] = "12 rue des Orangers";
  t["restaurant"]["phone"] = "0522 00 00 00";
  t["header"] = "Bienvenue\n\nWifi : salon";
  t["footer"] = "A bientôt\r\nMerci";
  t["order"]["mode"] = "Sur place";
  t["order"]["note"] = "Client régulier";
  const test::Printout p = printTicket(t, 384);
  const auto texts = p.texts();
  const std::vector<std::string> top(texts.begin(), texts.begin() + 4);
  // Accents and the long dash are folded to ASCII, and the empty line inside the header is
  // dropped.
  EXPECT_EQ(top, (std::vector<std::string>{"Salon A", "Soins et beaute - depuis 1998", "Bienvenue",
                                           "Wifi : salon"}));
  EXPECT_EQ(p.lines[1].align, 1);
  EXPECT_TRUE(p.hasLineStarting("Adresse      12 rue des Orangers"));
  EXPECT_TRUE(p.hasLineStarting("Telephone          0522 00 00 00"));
  EXPECT_TRUE(p.hasLineStarting("Mode                   Sur place"));
  EXPECT_TRUE(p.hasLineStarting("Note : Client regulier"));
  EXPECT_TRUE(p.hasLineStarting("A bientot"));
  // A footer in the ticket replaces the default thanks.
  EXPECT_FALSE(p.hasLineStarting("Merci de votre visite"));
}

TEST_F(LatinReceipt, DeliveryAndPickupBlocksSpeakTheTicketsLanguage) {
  Json t = orderOTicket();
  t["order"]["is_delivery"] = true;
  t["order"]["customer_name"] = " Amina ";
  t["order"]["phone"] = "0600000000";
  t["order"]["address"] = "12 rue des Orangers, quartier Gueliz, Marrakech";
  const test::Printout fr = printTicket(t, 384);
  EXPECT_TRUE(fr.lineStarting("LIVRAISON")->bold);
  EXPECT_EQ(fr.lineStarting("LIVRAISON")->align, 1);
  // The name is trimmed before it is padded: 6 + 21 + 5 = 32 columns.
  EXPECT_TRUE(fr.hasLineStarting("Client                     Amina"));
  EXPECT_TRUE(fr.hasLineStarting("Telephone             0600000000"));
  EXPECT_TRUE(fr.hasLineStarting("Adresse : 12 rue des Orangers,"));
  // Continuation lines are indented by 10, the width of "Adresse : ". The first line holds 30
  // characters, so "quartier" no longer fits in 32.
  EXPECT_TRUE(fr.hasLineStarting("          quartier Gueliz,"));

  t["language"] = "en";
  t["order"]["is_delivery"] = false;
  t["order"]["is_pickup"] = true;
  const test::Printout en = printTicket(t, 384);
  EXPECT_TRUE(en.hasLineStarting("PICKUP"));
  EXPECT_TRUE(en.hasLineStarting("Customer"));
  EXPECT_TRUE(en.hasLineStarting("Phone"));
  EXPECT_TRUE(en.hasLineStarting("Address: 12 rue"));

  // Blank details print no block at all.
  t["order"]["customer_name"] = "  ";
  t["order"]["phone"] = nullptr;
  t["order"]["address"] = "";
  EXPECT_FALSE(printTicket(t).hasLineStarting("PICKUP"));
  // With a name there is something to print again, so the block is now missing only because
  // is_pickup is text and not a boolean.
  t["order"]["customer_name"] = "Amina";
  t["order"]["is_pickup"] = "true";
  EXPECT_FALSE(printTicket(t).hasLineStarting("PICKUP"));
}

// On 58 mm paper (32 columns) a delivery address of any length wraps onto the lines below, each
// within the paper, and all of it prints, in order: a word longer than a line (commas without
// blanks) is broken after a comma rather than left to the printer.
TEST_F(LatinReceipt, ALongDeliveryAddressWrapsWhole) {
  const std::vector<std::string> addresses{
      "Résidence Al Manar, immeuble B, appartement 4, A 12 rue Ibn Batouta, Casablanca",
      "Lotissement-Al-Amal-Quartier-Industriel-Sidi-Maarouf, A 12 rue Ibn Batouta, Casablanca",
      "A 12 rue Ibn Batouta,Casablanca,Maroc,près de la gare Casa-Voyageurs"};
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    Json t = orderOTicket();
    t["order"]["is_delivery"] = true;
    t["order"]["address"] = address;
    const test::Printout p = printTicket(t, 384);
    const auto texts = p.texts();
    const auto start = std::find_if(texts.begin(), texts.end(), [](const std::string& l) {
      return l.rfind("Adresse : ", 0) == 0;
    });
    ASSERT_NE(start, texts.end());
    std::string printed;
    // The address block runs from its label to the next rule of dashes.
    for (auto l = start; l != texts.end() && l->rfind("---", 0) != 0; ++l) {
      EXPECT_LE(l->size(), 32u) << *l;
      printed += (printed.empty() ? "" : " ") + *l;
    }
    printed.erase(0, std::string("Adresse : ").size());
    // A word broken across two lines gains a blank when the lines are joined. Blanks are therefore
    // removed from both sides, and the comparison still catches any lost, repeated or reordered
    // character.
    QString words = QString::fromStdString(printed).simplified();
    const QString wanted = QString::fromLatin1(ticket_text::ascii(QString::fromStdString(address)));
    EXPECT_EQ(words.remove(u' '), QString(wanted).remove(u' '));
  }
}

TEST_F(LatinReceipt, ItemsPrintWhateverTheyCarry) {
  Json t = orderOTicket();
  t["order"]["items"] = Json::parse(R"([
    {"name":"Brushing","quantity":1},
    {"name":"Soin","quantity":3,"line_total":"12.5","options":[]},
    {"name":"Coupe","quantity":1,"line_total":null,"options":["Court",2,"Frange"]},
    "not a map",
    {"line_total":10}])");
  // Text amounts such as "12.5" are read as numbers, a missing or null total leaves blanks, and a
  // missing quantity leaves a bare x. An entry that is not a map still takes a line of its own.
  const test::Printout p = printTicket(t, 384);
  EXPECT_TRUE(p.hasLineStarting("1x Brushing" + std::string(21, ' ')));
  // hasLineStarting would accept a longer line, so the size is checked too.
  EXPECT_EQ(p.lineStarting("1x Brushing")->text.size(), 32u);
  EXPECT_TRUE(p.hasLineStarting("3x Soin                12,50 MAD"));
  EXPECT_TRUE(p.hasLineStarting("   + Court, 2, Frange"));
  EXPECT_TRUE(p.hasLineStarting("x " + std::string(30, ' ')));
  EXPECT_TRUE(p.hasLineStarting("x                      10,00 MAD"));
}

TEST_F(LatinReceipt, DispatchFollowsTypeAndLanguage) {
  Json report = Json::parse(R"({"type":"day_report","language":"ar","restaurant":{},"report":{}})");
  // Reports print as text even when the ticket asks for Arabic.
  EXPECT_TRUE(printTicket(report).hasLineStarting("Rapport de journee"));
  Json unknown = orderOTicket();
  unknown["type"] = "kitchen";
  unknown["language"] = "ar";
  // An unknown type and a type that is not text are treated alike. Both give the Latin receipt
  // although the language is Arabic, as the Reference row below shows.
  EXPECT_EQ(renderTicket(unknown), [] {
    Json t = orderOTicket();
    t["language"] = "ar";
    t["type"] = 7;
    return renderTicket(t);
  }());
  EXPECT_TRUE(printTicket(unknown).hasLineStarting("Reference"));
  // A ticket that is not even a map prints an empty receipt with the default footer.
  EXPECT_TRUE(printTicket(Json::array()).hasLineStarting("Merci de votre visite"));
  EXPECT_EQ(EscPosRenderer::drawerPulse(), bytesOf("1B 40 1B 70 00 19 FA"));
}

// Dots are kept within 8 to 2048. Columns match dots divided by 12, rounded down, with a floor of
// 20: 384 gives 32, 2048 gives 170, and 8 would give 0 but is raised to 20.
TEST_F(LatinReceipt, DotsAreKeptToWhatAHeadCanBe) {
  EXPECT_EQ(EscPosRenderer(0).dots(), 8);
  EXPECT_EQ(EscPosRenderer(-5).dots(), 8);
  EXPECT_EQ(EscPosRenderer(1'000'000).dots(), 2048);
  EXPECT_EQ(EscPosRenderer(384).columns(), 32);
  EXPECT_EQ(EscPosRenderer(0).columns(), 20);
  EXPECT_EQ(EscPosRenderer(1'000'000).columns(), 170);
}

TEST_F(LatinReceipt, TheTaskFormGivesTheSameBytes) {
  const QByteArray sync = renderTicket(orderOTicket(), 384);
  auto task = EscPosRenderer::renderAsync(orderOTicket(), 384, test::fixedClock());
  // The task and the direct call must agree byte for byte, so callers may use either form.
  EXPECT_EQ(test::runTask(std::move(task)), sync);
  EXPECT_EQ(EscPosRenderer::render(orderOTicket(), 384), sync);
}

}  // namespace
}  // namespace corvanta
