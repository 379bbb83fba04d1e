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

}  // namespace
}  // namespace corvanta
