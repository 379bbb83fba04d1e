/*
 * Renders orders, layouts and reports whose values have the wrong kind, size or content, and
 * checks that they give bounded output or throw TicketRenderException. The first test runs the
 * same bad orders in French, which prints as text, and in Arabic, which prints as images, and
 * bounds the growth of peak memory over the whole run. The second covers layouts and the two
 * report types. Where a result has to be read back, readEscPos decodes the bytes into lines,
 * images and cuts.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "print_fixture.h"

namespace corvanta {
namespace {

using test::bytesOf;
using test::renderTicket;

// On Linux ru_maxrss is in kilobytes and is a high-water mark of the process. It does not fall
// when memory is freed, so the difference of two readings shows only growth above the earlier
// peak.
long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

Json withLanguage(Json ticket, const char* language) {
  ticket["language"] = language;
  return ticket;
}

// Tickets come back from the print queue as stored text: whatever is there must give bytes or
// a clear error, for both scripts.
TEST(BadTickets, WrongKindsAreErrorsOrFallBack) {
  const long before = peakKilobytes();
  for (const char* language : {"fr", "ar"}) {
    SCOPED_TRACE(language);
    const Json o = withLanguage(test::orderOTicket(), language);

    Json nullMaps = o;
    nullMaps["restaurant"] = nullptr;
    nullMaps["order"] = nullptr;
    EXPECT_NO_THROW(renderTicket(nullMaps));
    Json textMaps = o;
    textMaps["order"] = "order";
    EXPECT_NO_THROW(renderTicket(textMaps));

    Json numberItems = o;
    numberItems["order"]["items"] = 3;
    EXPECT_THROW(renderTicket(numberItems), TicketRenderException);

    // Control bytes and a broken UTF-8 sequence must not reach the printer as they are. The footer
    // spells the cut command GS V B 0: once its GS is gone only the letters VB print, and the
    // reader counts the ticket's own cut alone. The explicit length 8 keeps the NUL, which would
    // otherwise end the literal.
    Json controls = o;
    controls["restaurant"]["name"] = "Sal\x01on\x1b@\r\n\t\x7f A";
    controls["order"]["items"][0]["name"] = std::string("\xed\xa0\x80 lone", 8);
    controls["footer"] = std::string("\x1d\x56\x42\x00 fin", 8);
    EXPECT_NO_THROW({
      const QByteArray bytes = renderTicket(controls);
      if (std::string(language) == "fr") {
        const test::Printout p = test::readEscPos(bytes);  // no stray command got through
        EXPECT_TRUE(p.hasLineStarting("Salon@ A"));
        EXPECT_TRUE(p.hasLineStarting("2x  lone"));
        EXPECT_TRUE(p.hasLineStarting("VB fin"));
        EXPECT_EQ(p.cuts, 1);
      }
    });

    // An unusable logo costs nothing but the logo: the bytes equal those of the ticket without it.
    for (const Json& logo : {Json("%%%% not base64 %%%%"), Json(7), Json::array()}) {
      Json junk = o;
      junk["logo"] = logo;
      EXPECT_EQ(renderTicket(junk), renderTicket(o));
    }
    Json bigLogo = o;
    bigLogo["logo"] = QByteArray(3 << 19, 'x').toBase64().toStdString();  // 2 MiB of text
    const QByteArray withLogo = renderTicket(bigLogo);
    // 3 << 19 is 1,572,864 bytes. The upper bound leaves 1 MiB for the rest, too little for a
    // second copy of the picture.
    EXPECT_GT(withLogo.size(), 3 << 19);
    EXPECT_LT(withLogo.size(), (3 << 19) + (1 << 20));
  }

  Json hugeName = test::orderOTicket();
  hugeName["order"]["items"][0]["name"] = std::string(1 << 20, 'n');
  // The label side of a line gives way to the amount.
  const test::Printout latin = test::printTicket(hugeName);
  // This fills 48 columns: 3 for the quantity, 35 of the name, a blank and 9 for the amount.
  EXPECT_TRUE(latin.hasLineStarting("2x " + std::string(35, 'n') + " 25,00 MAD"));
  EXPECT_THROW(renderTicket(withLanguage(hugeName, "ar")), TicketRenderException);

  Json hugeSize = withLanguage(test::orderOTicket(), "ar");
  hugeSize["arabic_font_size"] = 1e9;
  Json maxSize = hugeSize;
  maxSize["arabic_font_size"] = 72;
  // A size above 72 draws exactly as 72 does.
  EXPECT_EQ(renderTicket(hugeSize), renderTicket(maxSize));
  hugeSize["arabic_font_size"] = -1e300;
  EXPECT_NO_THROW(renderTicket(hugeSize));

  // Paper narrower than the text: every line still gets its image.
  for (const int dots : {0, 8, 9, 60}) {
    const test::Printout narrow =
        test::readEscPos(renderTicket(withLanguage(test::orderOTicket(), "ar"), dots));
    ASSERT_FALSE(narrow.images.empty());
    // Dots are raised to at least 8, then rounded up to whole bytes: 0 and 8 give 1, 9 gives 2, 60
    // gives 8.
    EXPECT_EQ(narrow.images[0].bytesPerRow, (std::max(dots, 8) + 7) / 8);
  }

  Json badOptions = withLanguage(test::orderOTicket(), "ar");
  badOptions["order"]["items"][0]["options"] = "Long";
  EXPECT_THROW(renderTicket(badOptions), TicketRenderException);
  // The Latin receipt prints no options line for a value that is not a list.
  Json latinOptions = badOptions;
  latinOptions["language"] = "fr";
  EXPECT_FALSE(test::printTicket(latinOptions).hasLineStarting("   +"));

  Json tooTall = withLanguage(test::orderOTicket(), "ar");
  tooTall["arabic_font_size"] = 72;
  Json items = Json::array();
  for (int i = 0; i < 5000; ++i) items.push_back({{"name", "خدمة"}, {"quantity", 1}});
  tooTall["order"]["items"] = items;
  EXPECT_THROW(renderTicket(tooTall, 2048), TicketRenderException);

#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps freed memory in quarantine; the bound holds for the real till.
  EXPECT_LT(peakKilobytes() - before, 64 * 1024);
#else
  (void)before;
#endif
}

TEST(BadTickets, ReportsAndLayoutsRefuseWhatTheyCannotRead) {
  const auto layout = [](Json value) {
    return Json{{"type", "test"}, {"layout", std::move(value)}};
  };
  EXPECT_THROW(renderTicket(layout({{"elements", "all"}})), TicketRenderException);
  EXPECT_THROW(renderTicket(layout({{"elements", {{{"key", "phone"}, {"font_size", "big"}}}}})),
               TicketRenderException);
  EXPECT_THROW(renderTicket(layout({{"elements", {{{"key", "cut"}, {"spacing", "2"}}}}})),
               TicketRenderException);
  EXPECT_THROW(renderTicket(layout({{"elements", {{{"key", "x"}}}}, {"top_margin", "7"}})),
               TicketRenderException);
  // Numbers far out of range give bounded output.
  const QByteArray huge = renderTicket(layout(
      {{"elements", {{{"key", "cut"}, {"spacing", 1e300}}, {{"key", "x"}, {"spacing", -1e300}}}},
       {"top_margin", 9223372036854775807LL},
       {"bottom_margin", 18446744073709551615ULL}}));
  // The margins are the largest signed and unsigned 64-bit integers and the spacings exceed every
  // integer type, so they must be limited before any conversion.
  EXPECT_LT(huge.size(), 600);
  EXPECT_EQ(test::readEscPos(huge).cuts, 2);

  for (const char* type : {"day_report", "session_report"}) {
    // Items given as a map are refused, while null items, a text total and a numeric restaurant
    // below still print.
    EXPECT_THROW(renderTicket({{"type", type}, {"report", {{"items", {{"name", "x"}}}}}}),
                 TicketRenderException);
    const test::Printout p =
        test::printTicket({{"type", type},
                           {"restaurant", 5},
                           {"report", {{"total", "beaucoup"}, {"items", nullptr}}}});
    EXPECT_TRUE(p.hasLineStarting("TOTAL"));
  }
}

}  // namespace
}  // namespace corvanta
