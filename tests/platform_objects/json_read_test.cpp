/*
 * Tests the nesting guard in front of JSON parsing. JsonDepthExceededAt scans the text and returns
 * the offset of the first opening bracket that goes past the bound, or npos if none does, and
 * brackets inside strings are not counted. ParseJson throws a parse_error on text nested deeper
 * than kMaxJsonDepth, and ParseJsonOrDiscarded returns a discarded value instead.
 */
#include "platform/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonRead, CountsNestingOutsideStringsOnly) {
  struct Case {
    std::string text;
    int bound;
    std::size_t at;  // npos: within the bound
  };
  const auto npos = std::string::npos;
  // For example, with "[[[1]]]" and a bound of 2 the third '[' at offset 2 is the first too deep.
  // In "]]]][[" the closers are ignored at zero, so the '[' at 4 brings the count to 1 and the one
  // at 5 brings it to 2, past the bound of 1. The escaped backslash case closes its string at
  // offset 4, so the '[' at 8 is the third level.
  const Case cases[] = {
      {"[[1],[2]]", 2, npos},
      {"[[[1]]]", 2, 2},
      {R"({"a":{"b":[]}})", 3, npos},
      {R"({"a":{"b":[]}})", 2, 10},
      {R"(["[[[[", "\"[[[["])", 1, npos},
      {R"(["\\", [[1]]])", 2, 8},
      {"]]]][[", 1, 5},  // stray closers never lower the count below zero
      {"", 1, npos},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::JsonDepthExceededAt(c.text, c.bound), c.at) << c.text;
}

TEST(JsonRead, RefusesDeepNestingAsAParseError) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(platform::ParseJson(deep), nlohmann::json::parse_error);
  EXPECT_TRUE(platform::ParseJsonOrDiscarded(deep).is_discarded());
  EXPECT_THROW(platform::ParseJson("{\"a\":"), nlohmann::json::parse_error);
  EXPECT_TRUE(platform::ParseJsonOrDiscarded("{\"a\":").is_discarded());

  // Exactly kMaxJsonDepth levels parse and dump back unchanged, so the bound itself is allowed.
  const std::string at_bound = std::string(platform::kMaxJsonDepth, '[') + std::string(platform::kMaxJsonDepth, ']');
  EXPECT_EQ(platform::ParseJson(at_bound).dump(), at_bound);
  EXPECT_EQ(platform::ParseJson(R"({"a":[1,"]"]})")["a"][1], "]");
}

}  // namespace
