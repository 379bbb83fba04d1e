/*
 * Pins down how JsonFields turns one member of a JSON object into a number, text, flag, list, time
 * or nested object, and when it gives nothing or throws InvalidDataException instead. The number
 * rules run through one table: a row's member text is wrapped in an object, parsed, read by the
 * row's reader and reduced to a value, "none" or "fails". The other tests build their objects by
 * hand and check error messages as well as values, because a message has to tell which object and
 * member was at fault.
 */
#include "core/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <variant>

#include "core/errors.h"
#include "core/time_text.h"

namespace corvanta {
namespace {

// Stands for a read that threw, so that a refusal and an absent value stay two different outcomes.
struct Fails {};
using Outcome = std::variant<std::nullopt_t, int64_t, Fails>;
using IntReader = std::function<std::optional<int64_t>(const JsonFields&)>;

// Reads member "v" of {"v": <member>} ("" leaves the member out).
Outcome readInt(const std::string& member, const IntReader& read) {
  // An empty member gives {} and tests absence, while "null" gives {"v":null} and tests a member
  // that is there but null. The parse stands outside the try, so a row that is not valid JSON ends
  // in the parser's error and is not mistaken for a refusal.
  const Json object = Json::parse(member.empty() ? "{}" : "{\"v\":" + member + "}");
  try {
    const std::optional<int64_t> v = read(JsonFields(object, "test"));
    if (!v) return std::nullopt;
    return *v;
  } catch (const InvalidDataException&) {
    // Only InvalidDataException counts as a refusal; an exception of an unrelated type leaves the
    // function and fails the test.
    return Fails{};
  }
}

// Outcomes are compared as text because Fails has no equality operator, which comparing the
// variants would need. A mismatch then also prints in words.
std::string show(const Outcome& o) {
  if (std::holds_alternative<Fails>(o)) return "fails";
  if (std::holds_alternative<std::nullopt_t>(o)) return "none";
  return std::to_string(std::get<int64_t>(o));
}

TEST(JsonRead, NumberRulesTable) {
  // 5.0 and 5e0 are whole but are floats to the parser, so they are refused. 18446744073709551615
  // parses as an unsigned 64-bit number that int64_t cannot hold; it has to be refused and not
  // wrap round to -1.
  const IntReader integer = [](const JsonFields& f) { return f.integerOrNull("v"); };
  // 1e300 fits no int64_t, and converting such a double is undefined behaviour, so it has to be
  // refused and not converted.
  const IntReader truncated = [](const JsonFields& f) { return f.truncated("v"); };
  // A number too large for int64_t is treated like a wrong type here: 1e300 gives nothing, where
  // the truncating reader fails.
  const IntReader lenient = [](const JsonFields& f) { return f.lenientInteger("v"); };
  // Whole literals and decimals both count as amounts: 10 gives 1000 and 45.5 gives 4550. The
  // upper end is inclusive: 10000000000 passes and one cent more is refused.
  const IntReader cents = [](const JsonFields& f) { return f.cents("v"); };
  const IntReader lenientCents = [](const JsonFields& f) { return f.lenientCents("v"); };
  const Outcome none = std::nullopt;
  const Outcome fails = Fails{};
  const struct {
    const char* member;
    // Points at one of the reader lambdas above, so they have to outlive the table.
    const IntReader* read;
    Outcome expected;
  } cases[] = {
      // "integer": an integer literal only.
      {"5", &integer, int64_t{5}},
      {"-7", &integer, int64_t{-7}},
      {"5.0", &integer, fails},
      {"5e0", &integer, fails},
      {"\"5\"", &integer, fails},
      {"true", &integer, fails},
      {"null", &integer, none},
      {"", &integer, none},
      {"18446744073709551615", &integer, fails},
      // "number -> integer": truncated toward zero, other types fail.
      {"4.9", &truncated, int64_t{4}},
      {"-4.9", &truncated, int64_t{-4}},
      {"7", &truncated, int64_t{7}},
      {"1e300", &truncated, fails},
      {"\"4\"", &truncated, fails},
      {"null", &truncated, none},
      // Lenient: anything that is not a number is nothing.
      {"0.5", &lenient, int64_t{0}},
      {"-2.7", &lenient, int64_t{-2}},
      {"\"3\"", &lenient, none},
      {"[1]", &lenient, none},
      {"1e300", &lenient, none},
      // Cents: x 100 in double precision, halves away from zero.
      {"12.345", &cents, int64_t{1235}},
      {"0.125", &cents, int64_t{13}},
      {"-0.125", &cents, int64_t{-13}},
      {"1.005", &cents, int64_t{100}},
      {"10", &cents, int64_t{1000}},
      {"45.5", &cents, int64_t{4550}},
      {"\"abc\"", &cents, fails},
      {"null", &cents, none},
      {"1e300", &cents, fails},
      {"\"12\"", &lenientCents, none},
      {"2.5", &lenientCents, int64_t{250}},
      // Amounts beyond what the till handles: refused by the strict reader, nothing when lenient.
      {"10000000000", &cents, int64_t{1'000'000'000'000}},
      {"10000000000", &lenientCents, int64_t{1'000'000'000'000}},
      {"10000000000.01", &cents, fails},
      {"10000000000.01", &lenientCents, none},
      {"-2e10", &lenientCents, none},
      {"1e300", &lenientCents, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(readInt(c.member, *c.read)), show(c.expected)) << c.member;
  }
}

// The message is put together from the object's name, its index and the member's name; the value
// found there stays out of it, which the search for "secret" checks.
TEST(JsonRead, RequiredIntegerFailsWhenMissingAndNamesTheObjectNotTheValue) {
  const Json object = Json::parse(R"({"id": "secret-value"})");
  const JsonFields item(object, "item", 3);
  try {
    item.integer("id");
    // Reached only when integer() returned without throwing. FAIL() also leaves the test, so the
    // checks further down do not run then.
    FAIL() << "no error";
  } catch (const InvalidDataException& e) {
    EXPECT_EQ(e.dataMessage(), QStringLiteral("item 3: \"id\" is not an integer"));
    EXPECT_FALSE(e.message().contains(QStringLiteral("secret")));
  }
  // A missing member is an error for integer(), where integerOrNull() gives nothing.
  EXPECT_THROW(JsonFields(Json::object(), "item").integer("id"), InvalidDataException);

  // 2e10 has the right type but lies past the largest amount, so its message speaks of the range
  // and not of the type.
  const Json priced = Json::parse(R"({"price": 2e10})");
  try {
    JsonFields(priced, "item", 3).cents("price");
    FAIL() << "no error";
  } catch (const InvalidDataException& e) {
    EXPECT_EQ(e.dataMessage(), QStringLiteral("item 3: \"price\" is not an amount in range"));
  }
  // JSON text cannot spell infinity or NaN, so these two values are built directly and passed to
  // the free function.
  EXPECT_EQ(lenientCents(Json(std::numeric_limits<double>::infinity())), std::nullopt);
  EXPECT_EQ(lenientCents(Json(std::nan(""))), std::nullopt);
}

// An id counts when its value is whole, even when spelled 7.0, which is looser than
// integerOrNull(). A fraction, a text, null, a missing id or a staff value that is no object gives
// nothing and does not throw.
TEST(JsonRead, StaffIdOfAStaffMap) {
  const struct {
    const char* staff;
    std::optional<int64_t> id;
  } cases[] = {
      {R"({"id":7,"role":"cashier"})", 7}, {R"({"id":7.0})", 7},
      {R"({"id":"7"})", std::nullopt},     {R"({"id":7.5})", std::nullopt},
      {R"({"id":null})", std::nullopt},    {R"({"role":"cashier"})", std::nullopt},
      {R"(null)", std::nullopt},           {R"([7])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(staffIdOf(Json::parse(c.staff)), c.id) << c.staff;
  }
}

// A null member is present for has(), yet text() and list() read it as nothing and jsonText()
// gives its fallback. A member of another type makes text(), flag() and list() throw.
TEST(JsonRead, TextFlagAndJsonTextRules) {
  const Json o = Json::parse(R"({"t": "a", "n": 1, "b": true, "s": "x", "l": [1, 2], "z": null})");
  const JsonFields f(o, "test");
  EXPECT_EQ(f.text("t"), QStringLiteral("a"));
  EXPECT_EQ(f.text("z"), std::nullopt);
  EXPECT_THROW(f.text("n"), InvalidDataException);
  EXPECT_EQ(f.flag("b"), true);
  EXPECT_THROW(f.flag("n"), InvalidDataException);
  // The member is written back as compact JSON: the blank in [1, 2] goes, and a text keeps its
  // quotes.
  EXPECT_EQ(f.jsonText("l", "[]"), QStringLiteral("[1,2]"));
  EXPECT_EQ(f.jsonText("s", "[]"), QStringLiteral("\"x\""));
  EXPECT_EQ(f.jsonText("z", "{}"), QStringLiteral("{}"));
  EXPECT_EQ(f.jsonTextOrNull("missing"), std::nullopt);
  EXPECT_TRUE(f.has("z"));
  EXPECT_FALSE(f.has("missing"));
  EXPECT_THROW(f.list("t"), InvalidDataException);
  EXPECT_EQ(f.list("z"), nullptr);
}

TEST(JsonRead, IsoTimesTable) {
  const QDateTime utc10(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
  const struct {
    const char* text;
    std::optional<QDateTime> expected;
  } cases[] = {
      {"2024-05-01T10:00:00Z", utc10},
      {"2024-05-01T12:00:00+02:00", utc10},
      {"2024-05-01T09:30:00-00:30", utc10},
      {"2024-05-01T10:00:00.250Z", utc10.addMSecs(250)},
      {"2024-05-01T10:00:00.5Z", utc10.addMSecs(500)},
      {"2024-05-01T10:00:00", QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::LocalTime)},
      {"2024-05-01 10:00:00Z", utc10},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"2024-13-01T10:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<QDateTime> t = parseIsoTime(QString::fromLatin1(c.text));
    // ASSERT leaves the test on a mismatch, so c.expected is dereferenced below only when both
    // sides hold a time.
    ASSERT_EQ(t.has_value(), c.expected.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(t->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch()) << c.text;
    }
  }
  // Through the member reader: unreadable text is no time, another type fails.
  const Json o = Json::parse(R"({"a": "2024-05-01T10:00:00Z", "b": "soon", "c": 5})");
  const JsonFields f(o, "test");
  EXPECT_EQ(f.time("a")->toMSecsSinceEpoch(), utc10.toMSecsSinceEpoch());
  EXPECT_EQ(f.time("b"), std::nullopt);
  EXPECT_THROW(f.time("c"), InvalidDataException);
}

// "delivery" is a text, yet object() gives fields that act as empty, so asking for "phone" gives
// nothing and does not throw. A nested reader puts its parent's name and index before its own,
// which lets an error point to the right order in a list.
TEST(JsonRead, NestedObjectsReadAsEmptyWhenNotObjectsAndNameTheirParent) {
  const Json o = Json::parse(R"({"delivery": "x", "practitioner": {"id": 2.5, "name": 1}})");
  const JsonFields order(o, "order", 4);
  EXPECT_EQ(order.object("delivery", "delivery").text("phone"), std::nullopt);
  const JsonFields p = order.object("practitioner", "practitioner");
  EXPECT_EQ(p.lenientInteger("id"), 2);
  try {
    p.text("name");
    FAIL() << "no error";
  } catch (const InvalidDataException& e) {
    EXPECT_EQ(e.dataMessage(), QStringLiteral("order 4, practitioner: \"name\" is not a text"));
  }
}

}  // namespace
}  // namespace corvanta
