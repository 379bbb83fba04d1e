#include <gtest/gtest.h>

#include <string>

#include "core/json_pieces.h"

namespace corvanta {
namespace {

// A list long enough to be split, of maps with nested lists, texts with escapes and brackets.
std::string longList(int n) {
  std::string text = "[";
  for (int i = 0; i < n; ++i) {
    if (i) text += i % 3 ? "," : " ,\n ";
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"a \"]\" [{ \\ \u00e9 )" +
            std::to_string(i) + R"(","tags":[1,[2,{"x":null}]],"price":12.50})";
  }
  return text + "]";
}

std::string parsedBoth(const std::string& text, int threads) {
  std::string whole;
  try {
    whole = Json::parse(text).dump();
  } catch (const Json::exception& e) {
    whole = std::string("error ") + std::to_string(e.id);
  }
  std::string pieces;
  try {
    pieces = parseJsonInPieces(text.data(), text.data() + text.size(), threads).dump();
  } catch (const Json::exception& e) {
    pieces = std::string("error ") + std::to_string(e.id);
  }
  EXPECT_EQ(pieces, whole) << text.substr(0, 120);
  return pieces;
}

TEST(JsonPieces, GivesWhatTheParserGives) {
  const std::string list = longList(3000);
  ASSERT_GT(list.size(), 200000u);
  const std::vector<std::string> texts{
      R"({"menus": )" + list + R"(, "revision": "r1", "orders": )" + list + "}",
      // Key order, a repeated key, blanks everywhere, scalars of every kind.
      " \n{ \"b\" : " + list + " , \"a\":1,\"b\":[],\"c\":true,\"d\":null,\"e\":-1.5e3 } \n",
      R"({"k\"ey": )" + list + R"(, "\u00e9": "x"})",
      "{\"menus\":" + list + "}",
      // Broken in every part: the parser's own error.
      R"({"menus": )" + list.substr(0, list.size() - 1) + "}",
      R"({"menus": )" + list + R"(, "x": })",
      R"({"menus": )" + list + R"(} trailing)",
      R"({"menus": )" + list + R"(, "x": [1,}])",
      "{\"menus\": " + list.substr(0, 5000) + ",\"bad\xff\"" + list.substr(5000) + "}",
      "[" + list + "]",
      list,
      "{}",
      "",
  };
  for (const std::string& text : texts) {
    for (int threads : {1, 2, 4}) parsedBoth(text, threads);
  }
  EXPECT_NE(parsedBoth(texts[0], 4).find("\"revision\":\"r1\""), std::string::npos);
}

// Read an element at a time, the text gives back what the parser gives: the list's elements in
// their place, a repeated key its last value, anything that is not a list as it stands.
TEST(JsonListText, GivesWhatTheParserGives) {
  const std::string list = longList(300);
  const std::vector<std::pair<std::string, size_t>> texts{
      {R"({"days": [1, 2], "orders": )" + list + R"(, "server_time": "t"})", 300},
      {" \n{ \"orders\" : [ ] , \"a\":{\"orders\":[1]} } \n", 0},
      {R"({"ord\u0065rs": )" + list + "}", 300},
      {R"({"orders": )" + list + R"(, "orders": 5})", 0},
      {R"({"orders": 5, "orders": [{"x": 1}, 2]})", 2},
      {R"({"orders": {"a": 1}})", 0},
      {R"({"other": )" + list + "}", 0},
      {"[" + list + "]", 0},
      {"null", 0},
      // Broken anywhere, even after the list: the parser's own error, nothing read.
      {R"({"orders": )" + list.substr(0, list.size() - 1) + "}", 0},
      {R"({"orders": )" + list + R"(, "x": })", 0},
      {R"({"orders": )" + list + "} trailing", 0},
      {R"({"orders": )" + std::string(list).replace(list.find("12.50", 20000), 5, "1.2.5") + "}",
       0},
      {"", 0},
  };
  for (const auto& [text, elements] : texts) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(text.substr(0, 80) + " threads " + std::to_string(threads));
      std::string whole;
      try {
        whole = Json::parse(text).dump();
      } catch (const Json::exception& e) {
        whole = "error " + std::to_string(e.id);
      }
      std::string read;
      try {
        JsonListText answer(QByteArray::fromStdString(text), "orders", threads);
        EXPECT_EQ(answer.size(), elements);
        Json value = answer.rest();
        if (value.is_object() && value.contains("orders") && value["orders"].is_array()) {
          EXPECT_TRUE(value["orders"].empty());
          for (size_t i = 0; i < answer.size(); ++i) value["orders"].push_back(answer.element(i));
        }
        read = value.dump();
      } catch (const Json::exception& e) {
        read = "error " + std::to_string(e.id);
      }
      EXPECT_EQ(read, whole);
    }
  }
}

}  // namespace
}  // namespace corvanta
