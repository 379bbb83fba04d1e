#include <gtest/gtest.h>

#include <QUuid>
#include <map>
#include <optional>

#include "demo_salon.h"
#include "salon_book.h"

namespace corvanta::demo {
namespace {

const Terminal kFirst{QStringLiteral("till-uuid-1"), QStringLiteral("Caisse 1")};
const Terminal kSecond{QStringLiteral("till-uuid-2"), QStringLiteral("Caisse 2")};

Json line(double price, int64_t quantity = 1) {
  return {{"menu_item_id", 102},
          {"quantity", quantity},
          {"unit_price", price},
          {"options", Json::array()}};
}

// One event as a till sends it, and the till that sends it.
struct Event {
  const char* type;
  Json payload;
  const Terminal* from = &kFirst;
};

Event sale(const char* uuid, Json lines = Json::array({line(100.0), line(50.0)})) {
  return {"order.created",
          {{"client_uuid", uuid},
           {"waiter_id", 1},
           {"payment_status", "unpaid"},
           {"items", std::move(lines)}}};
}
// A sale checked out from an appointment, paid in cash at once unless `held`.
Event appointmentSale(const char* uuid, int64_t reservation, const Terminal* from = &kFirst,
                      bool held = false) {
  Event e = sale(uuid);
  e.payload["reservation_id"] = reservation;
  e.from = from;
  if (held) return e;
  e.payload["payment_status"] = "paid";
  e.payload["payment_method"] = "cash";
  e.payload["payments"] = Json::array({{{"method", "cash"}, {"amount", 150.0}}});
  return e;
}
Event paid(const char* uuid, double cash, const Terminal* from = &kFirst) {
  return {"order.paid",
          {{"client_uuid", uuid},
           {"payment_method", "cash"},
           {"payments", Json::array({{{"method", "cash"}, {"amount", cash}}})}},
          from};
}
Event split(const char* source, const char* target, Json lines = Json::array({line(50.0)})) {
  return {"order.split",
          {{"source_client_uuid", source},
           {"target_client_uuid", target},
           {"lines", std::move(lines)}}};
}
Event merge(const char* source, const char* target) {
  return {"order.merged",
          {{"source_client_uuids", Json::array({source})}, {"target_client_uuid", target}}};
}
Event opened(const char* kind, const char* uuid, const char* at) {
  Json p = {{"client_uuid", uuid}, {"occurred_at", at}};
  if (std::string(kind) == "session.opened") p["waiter_id"] = 1;
  return {kind, p};
}

class SalonBookTest : public ::testing::Test {
 protected:
  SalonBook makeBook(bool lenient) {
    return SalonBook(
        Json::object(), [this] { return now; }, SalonBook::Options{lenient});
  }
  // The events applied in turn; the refusal of the one that was refused, if any.
  static std::optional<QString> play(SalonBook& book, const std::vector<Event>& events) {
    for (const Event& e : events) {
      try {
        book.apply(QString::fromLatin1(e.type), e.payload, *e.from);
      } catch (const Refused& refused) {
        return refused.text;
      }
    }
    return std::nullopt;
  }
  static Json orderOf(const SalonBook& book, const char* uuid) {
    const Json state = book.state();
    for (const Json& o : state["orders"]) {
      if (o["client_uuid"] == uuid) return o;
    }
    return Json();
  }
  static Json sessionOf(const SalonBook& book, const char* uuid) {
    const Json changed = book.changedSince({});
    for (const Json& s : changed["sessions"]) {
      if (s["client_uuid"] == uuid) return s;
    }
    return Json();
  }

  QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-24T09:00:00Z"), Qt::ISODate);
};

// What a till that had not heard of a payment, a merge or a split would undo is refused, with
// its reason, and changes nothing; a lenient salon takes it.
TEST_F(SalonBookTest, RefusesWhatAPaymentOrAMoveElsewhereAlreadySettled) {
  const QString paidOnFirst = QStringLiteral("Cette vente a déjà été encaissée sur Caisse 1.");
  const QString merged = QStringLiteral("Cette vente a déjà été fusionnée dans une autre.");
  const QString cancelled = QStringLiteral("Cette vente a déjà été annulée.");
  const QString appointmentPaidOnFirst =
      QStringLiteral("Rendez-vous déjà encaissé sur Caisse 1 : vente refusée.");
  struct Case {
    const char* name;
    std::vector<Event> before;
    Event refused;
    QString reason;
  };
  const std::vector<Case> cases = {
      {"paid twice", {sale("x"), paid("x", 150.0)}, paid("x", 150.0, &kSecond), paidOnFirst},
      {"split once paid", {sale("x"), paid("x", 150.0)}, split("x", "y"), paidOnFirst},
      {"merged away once paid",
       {sale("x"), sale("y"), paid("x", 150.0)},
       merge("x", "y"),
       paidOnFirst},
      {"merged into one paid",
       {sale("x"), sale("y"), paid("y", 150.0)},
       merge("x", "y"),
       paidOnFirst},
      {"paid once merged away", {sale("x"), sale("y"), merge("x", "y")}, paid("x", 150.0), merged},
      {"merged once merged away",
       {sale("x"), sale("y"), sale("z"), merge("x", "y")},
       merge("x", "z"),
       merged},
      {"split once emptied",
       {sale("x"), split("x", "y", Json::array({line(100.0), line(50.0)}))},
       split("x", "z"),
       cancelled},
      {"an appointment checked out twice",
       {appointmentSale("x", 501)},
       appointmentSale("y", 501, &kSecond),
       appointmentPaidOnFirst},
      {"an appointment's held sale paid once another was",
       {appointmentSale("x", 501, &kSecond, true), appointmentSale("y", 501)},
       paid("x", 150.0, &kSecond),
       appointmentPaidOnFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SalonBook strict = makeBook(false);
    ASSERT_EQ(play(strict, c.before), std::nullopt);
    const Json before = strict.state();
    EXPECT_EQ(play(strict, {c.refused}), c.reason);
    EXPECT_EQ(strict.state(), before);

    SalonBook lenient = makeBook(true);
    ASSERT_EQ(play(lenient, c.before), std::nullopt);
    EXPECT_EQ(play(lenient, {c.refused}), std::nullopt);
  }
  // An appointment's sale split in two is paid in two parts, on either till.
  SalonBook strict = makeBook(false);
  EXPECT_EQ(play(strict, {appointmentSale("x", 501, &kFirst, true), split("x", "y"),
                          paid("y", 50.0, &kSecond), paid("x", 100.0)}),
            std::nullopt);
}

// A payment sent before its till heard of a merge into the sale or a split out of it is for
// what the sale held there: the lines merged in go back to their unpaid sale, the lines split
// away come back from theirs while it is unpaid.
TEST_F(SalonBookTest, APaymentTakenBeforeAMoveElsewhereIsForWhatTheSaleHeld) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::map<std::string, std::pair<double, std::string>> expected;  // total, status
  };
  const std::vector<Case> cases = {
      {"another merged in, then paid for its own lines",
       {sale("x"), sale("y", Json::array({line(20.0)})), merge("y", "x"), paid("x", 150.0)},
       {{"x", {150.0, "pending"}}, {"y", {20.0, "pending"}}}},
      {"partly split away, then paid for the whole",
       {sale("x"), split("x", "y"), paid("x", 150.0)},
       {{"x", {150.0, "pending"}}, {"y", {0.0, "cancelled"}}}},
      {"split away and collected there too, then paid for the whole",
       {sale("x"), split("x", "y"), paid("y", 50.0, &kSecond), paid("x", 150.0)},
       {{"x", {100.0, "pending"}}, {"y", {50.0, "pending"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SalonBook book = makeBook(false);
    ASSERT_EQ(play(book, c.events), std::nullopt);
    for (const auto& [uuid, want] : c.expected) {
      const Json order = orderOf(book, uuid.c_str());
      EXPECT_DOUBLE_EQ(order["total"].get<double>(), want.first) << uuid;
      EXPECT_EQ(order["status"], want.second) << uuid;
    }
  }
}

// Every payment is kept with the till that took it; a lenient salon keeps the second beside
// the first and counts each in the session it was taken in.
TEST_F(SalonBookTest, KeepsEveryPaymentWithTheTillThatTookIt) {
  SalonBook book = makeBook(true);
  ASSERT_EQ(play(book, {opened("day.opened", "day-1", "2026-12-24T08:00:00.000Z"),
                        opened("session.opened", "session-1", "2026-12-24T08:00:00.000Z"),
                        sale("x"),
                        paid("x", 150.0),
                        {"order.paid",
                         {{"client_uuid", "x"},
                          {"payment_method", "card"},
                          {"payments", Json::array({{{"method", "card"}, {"amount", 150.0}}})}},
                         &kSecond}}),
            std::nullopt);
  const Json payments = book.changedSince({})["orders"][0]["payments"];
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(payments[0]["method"], "cash");
  EXPECT_EQ(payments[0]["terminal_uuid"], "till-uuid-1");
  EXPECT_EQ(payments[0]["terminal_name"], "Caisse 1");
  EXPECT_EQ(payments[1]["method"], "card");
  EXPECT_EQ(payments[1]["terminal_uuid"], "till-uuid-2");
  EXPECT_EQ(payments[1]["terminal_name"], "Caisse 2");
  EXPECT_EQ(orderOf(book, "x")["payment_method"], "cash");  // as the first payment left it
  const Json session = sessionOf(book, "session-1");
  EXPECT_DOUBLE_EQ(session["cash_total"].get<double>(), 150.0);
  EXPECT_DOUBLE_EQ(session["card_total"].get<double>(), 150.0);
}

// A sale is filed in the day and session its event names, and a payment booked in those it
// was taken in, whatever the till's clock says; only an event that names none is placed by it.
TEST_F(SalonBookTest, FilesSalesAndPaymentsWhereTheirEventsNameThem) {
  SalonBook book = makeBook(false);
  ASSERT_EQ(
      play(book,
           {opened("day.opened", "day-1", "2026-12-24T08:00:00.000Z"),
            opened("session.opened", "session-1", "2026-12-24T08:00:00.000Z"),
            // The other till opens its own while those are open: its uuids stand for them.
            opened("day.opened", "day-1-b", "2026-12-24T08:05:00.000Z"),
            opened("session.opened", "session-1-b", "2026-12-24T08:05:00.000Z"),
            sale("held"),
            {"day.closed", {{"client_uuid", "day-1"}, {"occurred_at", "2026-12-24T18:00:00.000Z"}}},
            opened("day.opened", "day-2", "2026-12-24T18:30:00.000Z"),
            opened("session.opened", "session-2", "2026-12-24T18:30:00.000Z")}),
      std::nullopt);
  // Made in day 1 on a till whose clock runs 3 hours ahead, sent after day 2 opened.
  Event late = sale("late", Json::array({line(80.0)}));
  late.payload.update({{"occurred_at", "2026-12-24T20:00:00.000Z"},
                       {"business_day_uuid", "day-1-b"},
                       {"staff_session_uuid", "session-1-b"}});
  Event byClock = sale("by-clock", Json::array({line(30.0)}));
  byClock.payload["occurred_at"] = "2026-12-24T20:00:00.000Z";
  Event settled = paid("held", 150.0);
  settled.payload.update({{"paid_session_uuid", "session-2"}, {"paid_business_day_uuid", "day-2"}});
  ASSERT_EQ(play(book, {late, byClock, settled, paid("late", 80.0)}), std::nullopt);

  const Json days = book.state()["days"];
  const Json sessions = book.state()["sessions"];
  ASSERT_EQ(days.size(), 2u);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(orderOf(book, "late")["business_day_id"], days[0]["id"]);
  EXPECT_EQ(orderOf(book, "late")["staff_session_id"], sessions[0]["id"]);
  EXPECT_EQ(orderOf(book, "by-clock")["business_day_id"], days[1]["id"]);
  // Held in day 1, settled in day 2: the sale stays where it was made, its money where taken.
  const Json held = orderOf(book, "held");
  EXPECT_EQ(held["business_day_id"], days[0]["id"]);
  EXPECT_EQ(held["payments"][0]["business_day_id"], days[1]["id"]);
  EXPECT_EQ(held["payments"][0]["staff_session_id"], sessions[1]["id"]);
  // Paid without naming where: in the sale's own session.
  EXPECT_EQ(orderOf(book, "late")["payments"][0]["staff_session_id"], sessions[0]["id"]);
  EXPECT_DOUBLE_EQ(sessionOf(book, "session-1")["cash_total"].get<double>(), 80.0);
  EXPECT_DOUBLE_EQ(sessionOf(book, "session-2")["cash_total"].get<double>(), 150.0);
  EXPECT_DOUBLE_EQ(sessionOf(book, "session-1")["unpaid_total"].get<double>(), 0.0);
}

// A split moves what the till says each line is worth; a weighed row moves whole.
TEST_F(SalonBookTest, ASplitMovesTheAmountsItNames) {
  const Json weighed = {{"menu_item_id", 144}, {"quantity", 1},       {"weight", 0.35},
                        {"unit", "kg"},        {"unit_price", 200.0}, {"options", Json::array()}};
  struct Case {
    const char* name;
    Json moved;
    double newTotal;
    double sourceTotal;
  };
  const std::vector<Case> cases = {
      {"a weighed line at its amount",
       Json::array({{{"menu_item_id", 144},
                     {"quantity", 1},
                     {"unit_price", 200.0},
                     {"amount", 70.0},
                     {"options", Json::array()}}}),
       70.0, 300.0},
      {"a weighed line sent without its amount", Json::array({weighed}), 70.0, 300.0},
      {"a share of a counted row at its amount",
       Json::array({{{"menu_item_id", 102},
                     {"quantity", 1},
                     {"unit_price", 100.0},
                     {"amount", 90.0},
                     {"options", Json::array()}}}),
       90.0, 280.0},
      {"a share without an amount, at the unit price", Json::array({line(100.0)}), 100.0, 270.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SalonBook book = makeBook(false);
    ASSERT_EQ(
        play(book, {sale("x", Json::array({weighed, line(100.0, 3)})), split("x", "y", c.moved)}),
        std::nullopt);
    EXPECT_DOUBLE_EQ(orderOf(book, "y")["total"].get<double>(), c.newTotal);
    EXPECT_DOUBLE_EQ(orderOf(book, "x")["total"].get<double>(), c.sourceTotal);
  }
}

// What a state file keeps reads back as the same book.
TEST_F(SalonBookTest, ABookReadBackFromItsStateIsTheSame) {
  SalonBook book = makeBook(false);
  ASSERT_EQ(play(book, {opened("day.opened", "day-1", "2026-12-24T08:00:00.000Z"),
                        opened("day.opened", "day-1-b", "2026-12-24T08:05:00.000Z"), sale("x"),
                        paid("x", 150.0)}),
            std::nullopt);
  SalonBook again = makeBook(false);
  again.restore(book.state());
  EXPECT_EQ(again.state(), book.state());
  EXPECT_EQ(play(again, {paid("x", 150.0, &kSecond)}),
            QStringLiteral("Cette vente a déjà été encaissée sur Caisse 1."));
  Json old = book.state();
  old["aliases"] = Json::array();  // of the wrong type: left as a new book has it
  SalonBook fromOld = makeBook(false);
  fromOld.restore(old);
  EXPECT_EQ(fromOld.state()["aliases"], makeBook(false).state()["aliases"]);
  EXPECT_EQ(fromOld.state()["orders"], book.state()["orders"]);
}

// The salon the two-till test runs, set lenient: a second till's payment of a paid sale is
// applied and kept beside the first, each with its till.
TEST_F(SalonBookTest, ALenientSalonKeepsASecondTillsPaymentBesideTheFirst) {
  Salon salon([this] { return now; }, Salon::Options{true, {}});
  const QString api = QStringLiteral("/api/v1/pos");
  const auto call = [&](const QByteArray& method, const QString& path, const QString& token,
                        const Json& body = Json()) {
    SalonRequest r;
    r.method = method;
    r.path = api + path;
    if (!token.isEmpty()) r.headers.append({"Authorization", "Bearer " + token.toUtf8()});
    if (!body.is_null()) r.body = QByteArray::fromStdString(body.dump());
    return salon.handle(r).body;
  };
  const auto pair = [&] {
    const QString uuid = fromUtf8(call("POST", "/pair", {}).at("uuid").get<std::string>());
    for (int i = 0; i < 2; ++i) call("GET", "/pair/" + uuid, {});
    return fromUtf8(call("POST", "/pair/" + uuid + "/claim", {}).at("token").get<std::string>());
  };
  const QString first = pair();
  const QString second = pair();
  const auto push = [&](const QString& token, const Event& e) {
    const Json op = {
        {"uuid", utf8(QUuid::createUuid().toString())}, {"type", e.type}, {"payload", e.payload}};
    return call("POST", "/sync/push", token, {{"operations", Json::array({op})}})["results"][0];
  };
  ASSERT_EQ(push(first, sale("x"))["status"], "applied");
  ASSERT_EQ(push(first, paid("x", 150.0))["status"], "applied");
  EXPECT_EQ(push(second, paid("x", 150.0))["status"], "applied");
  const Json payments = call("GET", "/sync/pull", first)["orders"][0]["payments"];
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(payments[0]["terminal_name"], "Caisse 1");
  EXPECT_EQ(payments[1]["terminal_name"], "Caisse 2");
  EXPECT_NE(payments[0]["terminal_uuid"], payments[1]["terminal_uuid"]);
}

}  // namespace
}  // namespace corvanta::demo
