/*
 * Checks the helpers that lay out ticket text for a printer with fixed-width columns: folding to
 * ASCII, wrapping, label and value lines, amounts, dates, images and feeds. Folding comes before
 * measuring, so widths count the bytes that will print. Several helpers take a pointer to a Json
 * value, where null stands for an absent member and gives an empty result.
 */
#include "print/ticket_text.h"

#include <gtest/gtest.h>

#include "print_fixture.h"

namespace corvanta {
namespace {

using namespace ticket_text;

TEST(TicketText, ColumnsAreATwelfthOfTheDotsAndAtLeastTwenty) {
  // 384 / 12 is 32 and 576 / 12 is 48. 200 and 239 would give 16 and 19 and are raised to 20.
  EXPECT_EQ(columnsFor(384), 32);
  EXPECT_EQ(columnsFor(576), 48);
  EXPECT_EQ(columnsFor(200), 20);
  EXPECT_EQ(columnsFor(239), 20);
  EXPECT_EQ(separator(32), QByteArray(32, '-') + '\n');
}

TEST(TicketText, FoldsByCodePoint) {
  struct Case {
    const char16_t* text;
    const char* folded;
  };
  const Case cases[] = {
      {u"é è û –", "e e u -"},
      {u"àáâãäå çèéêë ìíîï ñ òóôõö ùúûü ýÿ", "aaaaaa ceeee iiii n ooooo uuuu yy"},
      {u"ÀÁÂÃÄÅ ÇÈÉÊË ÌÍÎÏ Ñ ÒÓÔÕÖ ÙÚÛÜ Ý", "AAAAAA CEEEE IIII N OOOOO UUUU Y"},
      {u"‘a’ “b” —", "'a' \"b\" -"},
      // Dropped: euro, no-break space, œ, Ÿ, æ, ß, Arabic, an emoji (one code point of two
      // units), controls, a lone surrogate.
      {u"1\u20ac2\u00a03œŸæß\u0633\U0001F600\t\n\r\x7fx", "123x"},
      {u"Tajine au poulet (12.50)", "Tajine au poulet (12.50)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii(QString::fromUtf16(c.text)), QByteArray(c.folded));
  }
  // A surrogate can't be written as an escape in a literal, hence the array. It has no terminator,
  // so the view is given its length of 5.
  const char16_t lone[] = {u'a', 0xd800, u'b', 0xdc00, u'c'};
  EXPECT_EQ(ascii(QStringView(lone, 5)), QByteArray("abc"));
  // Every code point of the table folds; printable ASCII stays; the rest of Latin-1 goes.
  int folded = 0;
  for (char32_t cp = 0xa0; cp <= 0x2100; ++cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const QString one = QString::fromUcs4(&cp, 1);
    if (ascii(one).size() == 1) ++folded;
  }
  // The count is 27 lowercase letters, 26 uppercase ones, four quotes and two dashes, the same
  // characters as in the cases above. Adding or removing a folding in this range changes it.
  EXPECT_EQ(folded, 59);
}

// Words wrap whole; only a word longer than a line breaks, after a comma or a hyphen when it
// has one, so that no line runs past the paper.
TEST(TicketText, WrapsWordsBreakingOnlyThoseWiderThanALine) {
  // Tabs and line breaks are dropped by the folding, not turned into blanks, so they join the
  // words around them. Only a blank separates words.
  EXPECT_EQ(wrapAt(u"a\tb", 10), std::vector<QByteArray>{"ab"});
  EXPECT_EQ(wrapAt(u"a\nb c", 10), std::vector<QByteArray>({"ab c"}));
  EXPECT_EQ(wrapAt(u"un deux trois quatre", 9),
            std::vector<QByteArray>({"un deux", "trois", "quatre"}));
  // The 18 letters of the long word make three pieces of 6. Below, "Batouta,Casablanca," is 19
  // wide and fits in 20, so the break falls after its second comma and not at the 20th character.
  EXPECT_EQ(wrapAt(u"court extraordinairement x", 6),
            std::vector<QByteArray>({"court", "extrao", "rdinai", "rement", "x"}));
  EXPECT_EQ(wrapAt(u"Batouta,Casablanca,Maroc", 20),
            std::vector<QByteArray>({"Batouta,Casablanca,", "Maroc"}));
  EXPECT_TRUE(wrapAt(u"  \t ", 10).empty());
}

TEST(TicketText, CustomLinesDropBlankPiecesAndWrapEach) {
  const Json text = "  Bienvenue\r\n\r\n   au salon de beaute tres grand \nMerci  ";
  // Each piece is trimmed and wrapped on its own: "au salon de beaute" takes 18 columns and "
  // tres" would make 23, so the rest moves down, and "Merci" still starts a new line.
  EXPECT_EQ(customLines(&text, 20),
            std::vector<QByteArray>({"Bienvenue", "au salon de beaute", "tres grand", "Merci"}));
  const Json blank = " \n \r\n ";
  EXPECT_TRUE(customLines(&blank, 20).empty());
  EXPECT_TRUE(customLines(nullptr, 20).empty());
}

TEST(TicketText, TwoSidedLinesNeverShortenTheValue) {
  const QByteArray value17(17, 'v');
  // The value takes 17 of 20 columns, which leaves two letters of the label and one blank. When
  // the value fills the line or exceeds it, the label disappears but the blank stays, so the
  // result is wider than the paper: 21 and 26 characters.
  EXPECT_EQ(line(QByteArray("Telephone fixe"), value17, 20), "Te " + value17 + '\n');
  const QByteArray value20(20, 'v');
  EXPECT_EQ(line(QByteArray("Telephone"), value20, 20), " " + value20 + '\n');
  EXPECT_EQ(line(QByteArray("Telephone"), QByteArray(25, 'v'), 20),
            " " + QByteArray(25, 'v') + '\n');
  EXPECT_EQ(line(u"Total", u"9,00", 12), "Total   9,00\n");
  // An item without an amount fills the whole width.
  EXPECT_EQ(line(QByteArray("2x The"), QByteArray(), 10), "2x The    \n");
}

TEST(TicketText, ParagraphsIndentUnderTheirLabel) {
  // The label takes 10 columns, so 22 of 32 remain: "12 rue des Orangers," uses 20 and the next
  // word goes below, indented by 10. On 20 columns just 10 remain, and "V-Residence", 11 wide,
  // leaves its last letter alone.
  EXPECT_EQ(paragraph(u"Adresse : ", u"12 rue des Orangers, quartier Gueliz", 32),
            QByteArray("Adresse : 12 rue des Orangers,\n"
                       "          quartier Gueliz\n"));
  // A word wider than the room under the label comes in pieces that fit it, the first beside
  // the label, each of the next on a line of its own.
  EXPECT_EQ(paragraph(u"Adresse : ", u"Boulevard Mohammed-V-Residence", 20),
            QByteArray("Adresse : Boulevard\n          Mohammed-\n          V-Residenc\n"
                       "          e\n"));
}

TEST(TicketText, MoneyGroupsDigitsAndRoundsHalvesAway) {
  struct Case {
    Json value;
    const char* currency;
    const char* text;
  };
  // Rounding works on the binary value: 0.125 is an exact half and goes away from zero to 0,13,
  // while 2.675 is stored slightly below and gives 2,67. -0.001 rounds to zero and loses its sign.
  // Numeric texts are accepted, blanks around them included. Anything else, or an amount beyond
  // 1e10 either way, gives an empty text without the currency; 1e10 itself still prints.
  const Case cases[] = {
      {1234567.891, "", "1 234 567,89"},
      {"12.5", "MAD", "12,50 MAD"},
      {" 7 ", "", "7,00"},
      {"abc", "MAD", ""},
      {true, "MAD", ""},
      {nullptr, "MAD", ""},
      {0, "MAD", "0,00 MAD"},
      {1234.5, "MAD", "1 234,50 MAD"},
      {123, "", "123,00"},
      {100000, "", "100 000,00"},
      {-1234.5, "", "-1 234,50"},
      {-0.5, "", "-0,50"},
      {-0.001, "", "0,00"},
      {0.125, "", "0,13"},
      {-0.125, "", "-0,13"},
      {1.005, "", "1,00"},  // 1.00499999999999989... in binary
      {0.285, "", "0,28"},
      {2.675, "", "2,67"},
      {1e10, "", "10 000 000 000,00"},
      {1.0000001e10, "", ""},
      {-1.0000001e10, "", ""},
      {"1e400", "", ""},
      {"nan", "", ""},
      {"inf", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(money(&c.value, QString::fromLatin1(c.currency)), QString::fromLatin1(c.text))
        << c.value.dump();
  }
  EXPECT_EQ(money(nullptr, QStringLiteral("MAD")), QString());
}

TEST(TicketText, DatesPrintInLocalTime) {
  // 13:07 in UTC must print as 14:07, so the tests have to run in a time zone one hour ahead of
  // UTC on that date. The two texts without a zone are taken as local already.
  const Json utc = "2025-03-05T13:07:00Z";
  const Json local = "2025-03-05T14:07:00.000";
  const Json spaced = "2025-03-05 14:07:00";
  const Json junk = "hier à midi\t";
  const Json number = 12;
  EXPECT_EQ(formatDate(&utc), QStringLiteral("05/03/2025 14:07"));
  EXPECT_EQ(formatDate(&local), QStringLiteral("05/03/2025 14:07"));
  EXPECT_EQ(formatDate(&spaced), QStringLiteral("05/03/2025 14:07"));
  // A text that is no date is kept but folded like other printed text: the accent goes and the tab
  // is dropped.
  EXPECT_EQ(formatDate(&junk), QStringLiteral("hier a midi"));
  EXPECT_EQ(formatDate(&number), QStringLiteral("12"));
  EXPECT_EQ(formatDate(nullptr), QString());
  EXPECT_EQ(formatLocal(test::orderTime()), QStringLiteral("05/03/2025 14:07"));
}

TEST(TicketText, RasterImagesAreBase64OrNothing) {
  const Json good = "AQID";
  const Json junk = "A*Q=ID!";
  const Json empty = "";
  const Json number = 5;
  EXPECT_EQ(raster(&good), QByteArray("\x01\x02\x03", 3));
  // One foreign character rejects the whole text; the valid letters around it are not decoded on
  // their own.
  EXPECT_TRUE(raster(&junk).isEmpty());
  EXPECT_TRUE(raster(&empty).isEmpty());
  EXPECT_TRUE(raster(&number).isEmpty());
  EXPECT_TRUE(raster(nullptr).isEmpty());
}

TEST(TicketText, FeedsAreBounded) {
  QByteArray out;
  addFeeds(out, 0);
  addFeeds(out, -5);
  EXPECT_TRUE(out.isEmpty());
  addFeeds(out, 3);
  EXPECT_EQ(out, "\n\n\n");
  out.clear();
  // The 64-bit operand is needed because shifting an int by 60 is undefined. So large a count must
  // stop at kMaxFeeds, or the buffer would grow without limit.
  addFeeds(out, int64_t{1} << 60);
  EXPECT_EQ(out.size(), kMaxFeeds);
}

}  // namespace
}  // namespace corvanta
