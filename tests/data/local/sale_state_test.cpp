/*
 * A sale with its members filled in and a default-built one each go through salonSaleJson and then
 * parseSalonSale, and the result must equal the start.
 */
#include <gtest/gtest.h>

#include "data/local/sale_state.h"

namespace corvanta::orders {
namespace {

// The stored state is read back as it was written, whatever its texts hold.
TEST(SalonSaleText, ReadsBackWhatWasWritten) {
  SalonSale full;
  full.confirmed = true;
  full.serverId = 41;
  full.serverNumber = 7;
  full.localReference = QStringLiteral("T3F2A-12");
  full.tableId = 3;
  full.waiterId = 5;
  full.staffSessionId = 9;
  full.status = QStringLiteral("served");
  full.paymentStatus = QStringLiteral("paid");
  full.paymentMethod = QStringLiteral("mixed");
  full.deliveryMethodId = 2;
  full.deliveryMethodKey = QStringLiteral("home");
  full.deliveryMethodName = QStringLiteral("À domicile");
  // Quotes and a backslash have to be escaped in JSON, and the line break, tab and control
  // character in the address below likewise. An unescaped one would end the string early or make
  // the text invalid.
  full.deliveryCustomerName = QStringLiteral("Nadia \"Nana\" \\ O'Brien");
  full.deliveryPhone = QStringLiteral("+33 6 00");
  full.deliveryAddress = QStringLiteral("line one\nline two\ttab\x01");
  full.deliveryFeeCents = 250;
  full.totalCents = 5250;
  full.createdAt = QDateTime::fromSecsSinceEpoch(1714554000, Qt::UTC);
  full.dayUuid = QStringLiteral("day-1");
  full.splitFrom = QStringLiteral("from-1");
  full.mergedInto = QStringLiteral("into-1");
  full.reservationId = 77;
  full.linesListed = true;
  full.lines.push_back({12, QStringLiteral("قص الشعر"), 1500, 2, 3000, QStringLiteral("[1,2]"),
                        QStringLiteral("piece"), QStringLiteral("sans \"gel\""),
                        QStringLiteral("origin-1")});
  // The second line and the second payment leave their optional members empty, so an absent value
  // must come back absent and not as 0 or an empty text.
  full.lines.push_back({std::nullopt, QStringLiteral("Brushing"), std::nullopt, 1, std::nullopt,
                        QStringLiteral("[]"), QStringLiteral("kg"), std::nullopt, std::nullopt});
  full.payments.push_back({true, 1000, QStringLiteral("till-2"), QStringLiteral("Caisse 2"), 4,
                           QStringLiteral("day-2")});
  full.payments.push_back({false, 2000, std::nullopt, std::nullopt, std::nullopt, std::nullopt});

  const SalonSale bare;
  // The list type is spelled out because &full and &bare have different pointer types, from which
  // none could be deduced.
  for (const SalonSale* sale : std::initializer_list<const SalonSale*>{&full, &bare}) {
    const std::optional<SalonSale> back = parseSalonSale(salonSaleJson(*sale));
    // Stops the test on a failed parse, before the empty optional is dereferenced.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *sale);
  }
}

}  // namespace
}  // namespace corvanta::orders
