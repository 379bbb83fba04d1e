#include "core/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanta {
namespace {

TEST(JsonNesting, CountsListsAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {"", true},
      {"5", true},
      {"[[]]", true},
      {"[[[]]]", false},
      {R"({"a":{"b":1}})", true},
      {R"({"a":{"b":[1]}})", false},
      {R"(["[[[{{{"])", true},
      {R"(["\"[[[", "\\"])", true},
      {R"([[1],[2],{"a":1}])", true},
      {R"([[1],[2],{"a":[]}])", false},
      {R"(["\"", [[]]])", false},
      // A string cut short leaves the rest unread; the parser refuses the text anyway.
      {R"(["\)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jsonNestingWithin(c.text.data(), c.text.data() + c.text.size(), 2), c.within);
  }
  const std::string deep = std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']');
  EXPECT_TRUE(jsonNestingWithin(deep.data(), deep.data() + deep.size()));
  const std::string deeper = '[' + deep + ']';
  EXPECT_FALSE(jsonNestingWithin(deeper.data(), deeper.data() + deeper.size()));
}

TEST(JsonLinear, readsAsTheLibraryDoesKeyOrderAndRepeatsIncluded) {
  std::string many = "{";
  for (int i = 0; i < 40; ++i)
    many += "\"k" + std::to_string(39 - i) + "\":" + std::to_string(i) + ",";
  many += R"("k7":"again","k0":{"x":[1,{"y":null}]}})";
  const std::string texts[] = {
      "5",
      R"("text")",
      "[]",
      "{}",
      R"({"b":1,"a":2,"c":{"z":true,"y":false}})",
      R"({"a":1,"b":2,"a":3})",
      R"([1,-2,18446744073709551615,1.5e300,"\u00e9\ud83d\ude00",null,[[]],{"":{}}])",
      many,
      " { \"w\" : [ 1 , 2 ] } ",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const Json expected = Json::parse(text);
    const Json read = parseJsonLinear(text.data(), text.data() + text.size());
    EXPECT_EQ(read.dump(), expected.dump());
    EXPECT_EQ(parseBoundedJson(QByteArray::fromStdString(text))->dump(), expected.dump());
    EXPECT_EQ(parseJson(QString::fromStdString(text))->dump(), expected.dump());
  }
}

TEST(JsonLinear, refusesWhatTheLibraryRefusesAtTheSameByte) {
  // A number past a double's range is the library's out_of_range, at the number's end.
  const std::string texts[] = {"",         "{",   R"({"a":})",       "[1,]", "{\"a\":1} x",
                               "\"\xff\"", "nul", R"({"a":[1e400]})"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    size_t expected = 0;
    try {
      const Json taken = Json::parse(text);
      ADD_FAILURE() << "the library took " << taken.dump();
    } catch (const Json::parse_error& e) {
      expected = e.byte;
    } catch (const Json::out_of_range&) {
      expected = text.find("]");
    }
    try {
      const Json taken = parseJsonLinear(text.data(), text.data() + text.size());
      ADD_FAILURE() << "taken as " << taken.dump();
    } catch (const Json::parse_error& e) {
      EXPECT_EQ(e.byte, expected);
    }
    EXPECT_EQ(parseBoundedJson(QByteArray::fromStdString(text)), std::nullopt);
  }
}

}  // namespace
}  // namespace corvanta
