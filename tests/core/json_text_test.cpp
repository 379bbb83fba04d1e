/*
 * Holds the JSON text functions to what the library's own Json::parse does. Good texts go through
 * both and are compared by their dump, so that key order and repeated keys count; for broken texts
 * the byte of the error is compared. isJsonObjectText is then measured against parseJsonLinear, so
 * its test leans on the ones before it. Nesting is tested at the exact limit and one level past
 * it.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvanta {
namespace {

// With a limit of 2, depth counts and not the number of brackets: [[1],[2],{"a":1}] opens four but
// never stands deeper than two, while [[[]]] reaches three. Brackets inside strings do not count,
// and an escaped quote does not end a string. In ["\"", [[]]] the string closes at the quote after
// the escaped one, so the lists behind it count and reach three.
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
  // No limit is passed here, so the default one applies: kMaxJsonNesting levels pass and one more
  // fails.
  const std::string deep = std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']');
  EXPECT_TRUE(jsonNestingWithin(deep.data(), deep.data() + deep.size()));
  const std::string deeper = '[' + deep + ']';
  EXPECT_FALSE(jsonNestingWithin(deeper.data(), deeper.data() + deeper.size()));
}

TEST(JsonLinear, readsAsTheLibraryDoesKeyOrderAndRepeatsIncluded) {
  // Forty keys go in from k39 down to k0, then k7 and k0 come a second time. k7 first gets 32 and
  // then "again", so a parser that kept the first value, or placed the key elsewhere than the
  // library does, would give another dump.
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
      // This exception carries no byte, so the place is worked out from the text. In {"a":[1e400]}
      // the bracket stands at index 11, which is also the number of bytes read up to the end of
      // the number.
      expected = text.find("]");
    }
    try {
      const Json taken = parseJsonLinear(text.data(), text.data() + text.size());
      ADD_FAILURE() << "taken as " << taken.dump();
    } catch (const Json::parse_error& e) {
      // parseJsonLinear has to throw parse_error even where the library throws out_of_range; any
      // other type would pass this catch and fail the test.
      EXPECT_EQ(e.byte, expected);
    }
    // The bounded form reports the same refusals as an empty optional and not as an exception.
    EXPECT_EQ(parseBoundedJson(QByteArray::fromStdString(text)), std::nullopt);
  }
}

// The stored payloads a push sends as they are: taken exactly when the parse reads them as an
// object, and the one member asked for read as the parse gives it.
TEST(JsonObjectText, TakesWhatParsesAsAnObjectAndReadsOneOwnMember) {
  struct Case {
    std::string text;
    std::optional<std::string> member;  // "client_uuid", when the text is taken
  };
  const Case cases[] = {
      {"{}", std::nullopt},
      {R"({"client_uuid":"c-1","items":[{"client_uuid":"inner"}]})", "c-1"},
      {R"( { "a" : [ 1, 2.5e3, true, null ], "client_uuid" : "c\u00e9\"" } )", "c\u00e9\""},
      {R"({"client_uuid":"first","client_uuid":"last"})", "last"},
      {R"({"client_uuid":"text","client_uuid":7})", std::nullopt},
      {R"({"client_uuid":{"client_uuid":"nested"}})", std::nullopt},
      {R"({"client_uuid":["c-1"]})", std::nullopt},
      {R"({"x":{"client_uuid":"nested"}})", std::nullopt},
      {R"({"client_uuid":null})", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {std::string("{}\0{\"x\"", 7), std::nullopt},
      {"[1,2]", std::nullopt},
      {R"("text")", std::nullopt},
      {"null", std::nullopt},
      {"5", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"{", std::nullopt},
      {R"({"a":1} {"b":2})", std::nullopt},
      {R"({"a":1},)", std::nullopt},
      {R"({"a":"\x"})", std::nullopt},
      {"{\"a\":\"\xff\"}", std::nullopt},
      {"{\"a\":\"line\nbreak\"}", std::nullopt},
      {R"({"a":[1e400]})", std::nullopt},
      {R"({"a":-0.5e-400,"client_uuid":"after an exponent"})", "after an exponent"},
      {"{\"a\":" + std::string(301, '7') + "}", std::nullopt},
      {"{\"a\":" + std::string(400, '7') + "}", std::nullopt},
      {R"({"a":01})", std::nullopt},
      {R"({"a":-})", std::nullopt},
      {R"({"a":1.})", std::nullopt},
      {R"({"a":tru})", std::nullopt},
      {R"({"a":"\ud83d\ude00","client_uuid":"\u00e9t\u00e9"})", "\u00e9t\u00e9"},
      {R"({"a":"\ud83d"})", std::nullopt},
      {R"({"a":"\ude00"})", std::nullopt},
      {R"({"a":"\u12"})", std::nullopt},
      {"{\"a\":\"\xe2\x82\xac \xf0\x9f\x98\x80\"}", std::nullopt},
      {"{\"a\":\"\xed\xa0\x80\"}", std::nullopt},
      {"{\"a\":\"\xc0\xaf\"}", std::nullopt},
      {"{\"a\":\"\xf4\x90\x80\x80\"}", std::nullopt},
      {"{\"a\":\"\xe2\x82\"}", std::nullopt},
      {R"({"client\u005fuuid":"escaped name"})", "escaped name"},
      {R"({"a":1,})", std::nullopt},
      {R"({,"a":1})", std::nullopt},
      {R"({"a" 1})", std::nullopt},
      {R"({1:2})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Stays empty when the parse refuses the text, which makes the expected answer below false.
    std::optional<Json> parsed;
    try {
      parsed = parseJsonLinear(c.text.data(), c.text.data() + c.text.size());
    } catch (const Json::parse_error&) {
    }
    // A byte order mark, which the parse skips, or a NUL, where it stops, would not splice.
    const bool object = parsed && parsed->is_object() && c.text.rfind("\xEF\xBB\xBF", 0) != 0 &&
                        c.text.find('\0') == std::string::npos;
    // Filled beforehand so that a value left untouched shows up: for a text that is taken but has
    // no such member, the function has to reset it to nothing.
    std::optional<std::string> member = "left over";
    EXPECT_EQ(isJsonObjectText(c.text, "client_uuid", &member), object);
    // What the member holds after a refusal is left open.
    if (!object) continue;
    // Checked against the table and then against the parsed object, where a value that is not a
    // text counts as nothing. So "text" followed by a repeated 7 gives nothing, not the earlier
    // text.
    EXPECT_EQ(member, c.member);
    const Json* own = presentMember(*parsed, "client_uuid");
    EXPECT_EQ(member,
              own && own->is_string() ? std::optional(own->get<std::string>()) : std::nullopt);
  }
  // Nested no deeper than asked, whatever the brackets inside its texts.
  const std::string deep = "{\"a\":" + std::string(kMaxJsonNesting - 1, '[') + "\"]]]\"" +
                           std::string(kMaxJsonNesting - 1, ']') + "}";
  // The object itself is one level, so kMaxJsonNesting - 1 lists inside it reach the limit
  // exactly. The closing brackets in the innermost text must not lower the count. With
  // kMaxJsonNesting lists the object makes one level too many.
  EXPECT_TRUE(isJsonObjectText(deep));
  EXPECT_FALSE(isJsonObjectText("{\"a\":" + std::string(kMaxJsonNesting, '[') +
                                std::string(kMaxJsonNesting, ']') + "}"));
}

}  // namespace
}  // namespace corvanta
