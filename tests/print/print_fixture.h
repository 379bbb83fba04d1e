#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>

#include "core/clock.h"
#include "core/json_text.h"
#include "escpos_reader.h"
#include "print/escpos_renderer.h"

namespace corvanta::test {

// Printed dates are local: every test of the suite runs in Paris (UTC+1 in March).
class ParisTime : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("TZ", "Europe/Paris");
    tzset();
  }
};
inline ::testing::Environment* const kParisTime =
    ::testing::AddGlobalTestEnvironment(new ParisTime);

// 2025-03-05 13:07 UTC.
inline QDateTime orderTime() { return QDateTime(QDate(2025, 3, 5), QTime(13, 7), Qt::UTC); }

inline Clock fixedClock(QDateTime at = orderTime()) {
  return [at] { return at; };
}

inline QByteArray renderTicket(const Json& ticket, int dots = 576) {
  return EscPosRenderer(dots, fixedClock()).render(ticket);
}

inline Printout printTicket(const Json& ticket, int dots = 576) {
  return readEscPos(renderTicket(ticket, dots));
}

// The ticket of order O as the builder makes it: cabin, waiter, one line with an option, paid
// cash, in a salon with a name and a currency.
inline Json orderOTicket() {
  return Json::parse(R"({"type":"receipt","logo":null,"mode":null,"header":"","footer":"",
    "language":"fr","arabic_font_size":36,
    "restaurant":{"name":"Salon A","description":"","address":"","phone":"","currency":"MAD"},
    "order":{"reference":"CMD-0042","table":"Cabine 1","waiter":"Sara","mode":null,
      "is_delivery":false,"is_pickup":false,"customer_name":null,"phone":null,"address":null,
      "created_at":"2025-03-05T14:07:00.000",
      "items":[{"name":"Shampooing","quantity":2,"line_total":25.0,"options":["Long"]}],
      "total":25.0,"paid":true,"payment_method":"cash","note":null},
    "open_drawer":true})");
}

}  // namespace corvanta::test
