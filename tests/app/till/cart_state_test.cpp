/*
 * Checks the arithmetic, copying and JSON forms of a till cart and its lines. Small builders make
 * counted and weighed lines, and a fuller builder fills a cart that the round-trip and stored-text
 * tests share. Carts and lines are written to JSON and compared as trees or as exact text, so key
 * order and number format count too. Malformed input throws, except for cart-level ids, which
 * become unset, and restored lines with impossible amounts, which are dropped.
 */
#include "app/till/cart_state.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/errors.h"

namespace corvanta {
namespace {

CartLineModel counted(int64_t itemId, int64_t price, int64_t quantity = 1) {
  CartLineModel line;
  line.itemId = itemId;
  line.name = QStringLiteral("Brushing");
  line.unitPriceCents = price;
  line.quantity = quantity;
  return line;
}

CartLineModel weighed(int64_t price, double weight) {
  CartLineModel line = counted(9, price);
  line.weight = weight;
  line.unit = QStringLiteral("kg");
  return line;
}

TEST(CartLineModel, TotalsOfCountedAndWeighedLines) {
  CartLineModel noPrice = counted(1, 0, 3);
  noPrice.unitPriceCents.reset();
  // Totals are rounded to the nearest cent with the sign kept: 1999 × 0.25 is 499.75 and gives
  // 500, and the negative price gives -500. A weight of 0.0 still makes the line weighed, so it
  // totals 0 and does not fall back to 1999 × 1.
  const struct {
    CartLineModel line;
    int64_t total;
  } cases[] = {
      {counted(1, 1500, 2), 3000}, {weighed(1999, 0.25), 500},  // 499.75
      {weighed(1999, 0.1), 200},                                // 199.9
      {weighed(1999, 0.0), 0},     {weighed(-1999, 0.25), -500}, {noPrice, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line.lineTotalCents(), c.total);
  CartLineModel heavy = weighed(1000, 0.5);
  heavy.quantity = 4;  // not used on a weighed line
  EXPECT_EQ(heavy.lineTotalCents(), 500);
}

TEST(CartLineModel, CopyWithKeepsWhatIsLeftOut) {
  CartLineModel line = counted(1, 1500);
  line.optionIds = {2, 1};
  line.optionLabels = {QStringLiteral("Long"), QStringLiteral("Soin")};
  const CartLineModel more = line.copyWith(3);
  EXPECT_EQ(more.quantity, 3);
  EXPECT_EQ(more.unitPriceCents, 1500);
  // The copy shares the list's buffer through Qt's implicit sharing, so changing a quantity does
  // not duplicate the options.
  EXPECT_TRUE(more.optionIds.isSharedWith(line.optionIds));
  const CartLineModel repriced = line.copyWith(std::nullopt, 990);
  EXPECT_EQ(repriced.quantity, 1);
  EXPECT_EQ(repriced.unitPriceCents, 990);
}

TEST(CartLineModel, JsonKeepsItsKeyOrderAndLeavesOutWhatIsNotSet) {
  CartLineModel full = weighed(1999, 0.25);
  full.menuId = 4;
  full.optionIds = {3};
  full.optionLabels = {QStringLiteral("Épaisse")};
  full.comment = QStringLiteral("sans parfum");
  full.practitionerId = 12;
  EXPECT_EQ(full.toJson().dump(),
            R"({"item_id":9,"name":"Brushing","unit_price_cents":1999,"menu_id":4,"quantity":1,)"
            R"("weight":0.25,"unit":"kg","option_ids":[3],"option_labels":["Épaisse"],)"
            R"("comment":"sans parfum","practitioner_id":12})");
  // Unset item, price and menu fields are written as null, while unit, comment and practitioner
  // are left out altogether. The weight 1.0 keeps its decimal point.
  CartLineModel bare;
  bare.weight = 1.0;
  EXPECT_EQ(bare.toJson().dump(),
            R"({"item_id":null,"name":"","unit_price_cents":null,"menu_id":null,"quantity":1,)"
            R"("weight":1.0,"option_ids":[],"option_labels":[]})");

  const CartLineModel back = CartLineModel::fromJson(full.toJson());
  EXPECT_EQ(back.toJson(), full.toJson());
  EXPECT_EQ(CartLineModel::fromJson(Json::object()).toJson(), CartLineModel().toJson());
}

TEST(CartLineModel, StrictFieldTypes) {
  // A line converts nothing: digits in quotes, fractions in whole-number fields and wrong list
  // elements are refused. The last entry is 2^64 - 1, which parses as JSON but does not fit a
  // signed 64-bit id.
  const char* bad[] = {
      R"({"item_id":"12"})",
      R"({"item_id":12.5})",
      R"({"quantity":1.5})",
      R"({"quantity":"2"})",
      R"({"name":5})",
      R"({"unit_price_cents":true})",
      R"({"option_ids":[1,"2"]})",
      R"({"option_ids":{}})",
      R"({"option_labels":[1]})",
      R"({"weight":"0.5"})",
      R"({"unit":3})",
      R"({"comment":false})",
      R"({"practitioner_id":"7"})",
      R"({"menu_id":18446744073709551615})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(CartLineModel::fromJson(Json::parse(text)), InvalidDataException) << text;
  }
  EXPECT_THROW(CartLineModel::fromJson(Json::array()), InvalidDataException);
  // Null counts as absent, so the quantity returns to its default of 1. A whole number is fine for
  // a weight, since 2 and 2.0 mean the same there.
  const CartLineModel nulls = CartLineModel::fromJson(
      Json::parse(R"({"item_id":null,"name":null,"quantity":null,"weight":2})"));
  EXPECT_FALSE(nulls.itemId);
  EXPECT_EQ(nulls.quantity, 1);
  EXPECT_EQ(nulls.weight, 2.0);
}

TEST(CartState, DerivedValues) {
  CartState s;
  EXPECT_TRUE(s.isEmpty());
  EXPECT_EQ(s.totalCents(), 0);
  // The total is 3000 for the two pieces plus 500 for the weighed line. The item count is 2 + 1,
  // as the weighed line counts by its quantity and not by 0.25.
  s.lines = {counted(1, 1500, 2), weighed(1999, 0.25)};
  EXPECT_FALSE(s.isEmpty());
  EXPECT_EQ(s.totalCents(), 3500);
  EXPECT_EQ(s.itemCount(), 3);
  EXPECT_FALSE(s.hasCustomer());
  // A name alone does not make a customer, nor does a phone that is set but empty; it takes a
  // phone with text or an id.
  s.customerName = QStringLiteral("Salma");
  EXPECT_FALSE(s.hasCustomer());
  s.customerPhone = QString();
  EXPECT_FALSE(s.hasCustomer());
  s.customerPhone = QStringLiteral("212600000000");
  EXPECT_TRUE(s.hasCustomer());
  s.customerPhone.reset();
  s.customerId = 5;
  EXPECT_TRUE(s.hasCustomer());
}

TEST(CartState, CopyWithTellsLeftOutFromAbsent) {
  CartState s;
  s.tableId = 3;
  s.menuId = 4;
  s.reservationId = 8;
  s.practitionerId = 2;
  s.marketingConsent = true;
  const CartState kept = s.copyWith({});
  EXPECT_EQ(kept.tableId, 3);
  EXPECT_TRUE(kept.marketingConsent);
  // Setting a field to nullopt clears it, while a field not named keeps its value: the table goes,
  // the reservation 8 and practitioner 2 stay.
  const CartState changed = s.copyWith({.tableId = std::nullopt,
                                        .menuId = 6,
                                        .customerName = QStringLiteral("Nadia"),
                                        .marketingConsent = false});
  EXPECT_FALSE(changed.tableId);
  EXPECT_EQ(changed.menuId, 6);
  EXPECT_EQ(changed.customerName, QStringLiteral("Nadia"));
  EXPECT_FALSE(changed.marketingConsent);
  EXPECT_EQ(changed.reservationId, 8);
  EXPECT_EQ(changed.practitionerId, 2);
}

TEST(CartState, EmptyCartJson) {
  EXPECT_EQ(CartState().toJson().dump(),
            R"({"lines":[],"table_id":null,"category_id":null,"menu_id":null,)"
            R"("reservation_id":null,"practitioner_id":null,"delivery":{"method_id":null,)"
            R"("method_key":null,"method_name":null,"customer_name":null,"phone":null,)"
            R"("address":null},"customer":{"id":null,"phone":null,"name":null,)"
            R"("marketing_consent":false}})");
}

// Fields get values other than their defaults, because a default would survive a round trip even
// if reading or writing skipped it.
CartState everyField() {
  CartState s;
  CartLineModel line = counted(1, 1500, 2);
  line.optionLabels = {QStringLiteral("Long")};
  line.optionIds = {7};
  s.lines = {line, weighed(1999, 0.25)};
  s.tableId = 3;
  s.categoryId = 5;
  s.menuId = 4;
  s.reservationId = 8;
  s.practitionerId = 2;
  s.deliveryMethodId = 1;
  s.deliveryMethodKey = QStringLiteral("home");
  s.deliveryMethodName = QStringLiteral("À domicile");
  s.deliveryCustomerName = QStringLiteral("Salma");
  s.deliveryPhone = QStringLiteral("0600000000");
  s.deliveryAddress = QStringLiteral("12 rue des Roses");
  s.customerId = 44;
  s.customerPhone = QStringLiteral("212600000000");
  s.customerName = QStringLiteral("Salma");
  s.marketingConsent = true;
  return s;
}

TEST(CartState, RoundTripKeepsEveryField) {
  const CartState s = everyField();
  EXPECT_EQ(CartState::fromJson(s.toJson()).toJson(), s.toJson());
}

// The stored text is written without the tree: it must be the very text the tree gives.
TEST(CartState, TheStoredTextIsTheTreesText) {
  std::vector<CartState> carts{CartState(), everyField()};
  CartState odd = everyField();
  CartLineModel line = weighed(-1, 0.1);
  // Quotes, backslashes, control characters, DEL, a slash and characters of two and four UTF-8
  // bytes must be escaped or passed through alike by both writers.
  line.name = QStringLiteral("\"q\" \\ \x01\x1f\b\f\n\r\t\x7f / é ش 😀");
  line.name += QChar(0xD800);  // a lone surrogate
  line.unit = QStringLiteral("ك\u200fغ");
  line.comment = QString();
  // The smallest 64-bit value has no positive counterpart, so a digit writer that first negates
  // would overflow on it.
  line.optionIds = {INT64_MIN, INT64_MAX, 0};
  line.optionLabels = {QString(), QStringLiteral("a\"b")};
  line.practitionerId = -7;
  odd.lines.append(line);
  // Doubles whose text is easy to get wrong: a whole number, exponents at both ends, and a value
  // that needs 17 significant digits to read back unchanged.
  for (const double w : {1.0, 1e-7, 12345.678, 3.0e15, 0.30000000000000004}) {
    CartLineModel weighedLine = weighed(100, w);
    weighedLine.unit.reset();
    odd.lines.append(weighedLine);
  }
  odd.customerName = QString();
  odd.deliveryAddress = QStringLiteral("\u2066rue\u2069\r\n2");
  odd.marketingConsent = false;
  carts.push_back(odd);
  for (const CartState& cart : carts) EXPECT_EQ(cart.toJsonText(), jsonText(cart.toJson()));
}

TEST(CartState, IdsAreReadLenientlyTextsStrictly) {
  // Only a whole JSON number or a text of digits gives an id. The others become unset instead of
  // throwing, even 12.0, which JSON holds as a floating-point number.
  const struct {
    const char* json;
    std::optional<int64_t> tableId;
  } ids[] = {
      {R"({"table_id":12})", 12},
      {R"({"table_id":"12"})", 12},
      {R"({"table_id":-3})", -3},
      {R"({"table_id":3.5})", std::nullopt},
      {R"({"table_id":12.0})", std::nullopt},
      {R"({"table_id":"abc"})", std::nullopt},
      {R"({"table_id":"12a"})", std::nullopt},
      {R"({"table_id":true})", std::nullopt},
      {R"({"table_id":null})", std::nullopt},
      {R"({"table_id":[12]})", std::nullopt},
      {R"({"table_id":{"id":12}})", std::nullopt},
      {R"({"table_id":[[[[[[[[12]]]]]]]]})", std::nullopt},
      {R"({"table_id":""})", std::nullopt},
  };
  for (const auto& c : ids) {
    EXPECT_EQ(CartState::fromJson(Json::parse(c.json)).tableId, c.tableId) << c.json;
  }
  const CartState nested = CartState::fromJson(
      Json::parse(R"({"delivery":{"method_id":"4"},"customer":{"id":"9"},"menu_id":"2"})"));
  EXPECT_EQ(nested.deliveryMethodId, 4);
  EXPECT_EQ(nested.customerId, 9);
  EXPECT_EQ(nested.menuId, 2);

  // Leniency ends with the cart's ids: a wrong container, text or consent value throws, and so
  // does a line whose item_id is "12", since lines keep their strict reading.
  const char* bad[] = {
      R"([])",
      R"({"lines":{}})",
      R"({"lines":[1]})",
      R"({"lines":[{"item_id":"12"}]})",
      R"({"delivery":[]})",
      R"({"customer":"Salma"})",
      R"({"delivery":{"phone":600000000}})",
      R"({"customer":{"name":5}})",
      R"({"customer":{"marketing_consent":"yes"}})",
      R"({"customer":{"marketing_consent":1}})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(CartState::fromJson(Json::parse(text)), InvalidDataException) << text;
  }
}

TEST(CartState, ARestoreDropsLinesNoTillCouldHaveMadeAndKeepsTheTotalWritable) {
  // Lines are judged in order against the total kept so far. After items 1 and 10 it stands at
  // 999999991000; item 11 would raise it to 1000009991000 and is dropped, but reading goes on and
  // item 12 adds its 500. Items 2 to 9 fall to a quantity below 1, a weight not above 0, or an
  // amount too large in either direction.
  const Json stored = Json::parse(R"({"lines":[
      {"item_id":1,"unit_price_cents":500,"quantity":2},
      {"item_id":2,"unit_price_cents":500,"quantity":-3},
      {"item_id":3,"unit_price_cents":500,"quantity":0},
      {"item_id":4,"unit_price_cents":500,"weight":1e300},
      {"item_id":5,"unit_price_cents":500,"weight":0},
      {"item_id":6,"unit_price_cents":500,"weight":-1.5},
      {"item_id":7,"unit_price_cents":9223372036854775807,"quantity":100},
      {"item_id":8,"unit_price_cents":1000000000001,"quantity":1},
      {"item_id":9,"unit_price_cents":-1000000000001,"quantity":1},
      {"item_id":10,"unit_price_cents":999999990000,"quantity":1},
      {"item_id":11,"unit_price_cents":10000000,"quantity":1},
      {"item_id":12,"unit_price_cents":1999,"weight":0.25}]})");
  const CartState cart = CartState::fromJson(stored);
  QList<int64_t> kept;
  for (const CartLineModel& line : cart.lines) kept << line.itemId.value_or(0);
  // 11 would take the total past the largest amount; the weighed 12 still fits.
  EXPECT_EQ(kept, (QList<int64_t>{1, 10, 12}));
  EXPECT_EQ(cart.totalCents(), 1000 + 999999990000 + 500);
}

TEST(CartState, TotalsNeverWrapAround) {
  // Totals stop at the ends of the 64-bit range instead of wrapping, since signed overflow is
  // undefined in C++.
  CartLineModel huge;
  huge.unitPriceCents = std::numeric_limits<int64_t>::max();
  huge.quantity = 100;
  EXPECT_EQ(huge.lineTotalCents(), std::numeric_limits<int64_t>::max());
  huge.quantity = -100;
  EXPECT_EQ(huge.lineTotalCents(), std::numeric_limits<int64_t>::min());
  // The copy still has quantity -100, yet the result is the positive limit, because the weight
  // replaces the quantity.
  CartLineModel weighed = huge;
  weighed.weight = 1e300;
  EXPECT_EQ(weighed.lineTotalCents(), std::numeric_limits<int64_t>::max());
  CartState cart;
  huge.quantity = 1;
  cart.lines = {huge, huge};
  EXPECT_EQ(cart.totalCents(), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace corvanta
