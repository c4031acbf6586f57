#include "platform/cmdline_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::QuoteWindowsArgument;
using platform::SplitCommandLine;
using Args = std::vector<std::string>;

struct SplitCase {
  std::string line;
  Args args;
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  trail  ", {"lead", "trail"}},
      // quotes group blanks and vanish
      {R"("a b" c)", {"a b", "c"}},
      {R"(ab"c d"e)", {"abc de"}},
      // empty arguments
      {R"("" x "")", {"", "x", ""}},
      {R"(a "" b)", {"a", "", "b"}},
      // backslashes not before a quote are literal
      {R"(C:\Program Files\x)", {R"(C:\Program)", R"(Files\x)"}},
      {R"("C:\Program Files\x\\")", {R"(C:\Program Files\x\)"}},
      {R"(a\\b)", {R"(a\\b)"}},
      // 2n backslashes + quote: n backslashes, quote toggles
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(\\\\"x")", {R"(\\x)"}},
      // 2n+1 backslashes + quote: n backslashes and a literal quote
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a\"b c")", {R"(a"b c)"}},
      // doubled quote inside quotes is one literal quote
      {R"("a""b" c)", {R"(a"b)", "c"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      // an unterminated quote runs to the end
      {R"("open ended)", {"open ended"}},
      // the installer's own launch arguments
      {R"(--install "1" --no-create-service "" --from "2" )", {"--install", "1", "--no-create-service", "", "--from", "2"}},
      // shell syntax means nothing
      {R"($(touch x) ; rm -rf / `id` | &&)", {"$(touch", "x)", ";", "rm", "-rf", "/", "`id`", "|", "&&"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << "line: " << c.line;
  }
}

TEST(QuoteWindowsArgument, RoundTripsThroughSplit) {
  const std::vector<std::string> values = {
      "plain", "", "two words", "tab\there", R"(quote"inside)", R"(trailing\)", R"(trailing\\)",
      R"(C:\Program Files\Vantrel\)", R"(\"already\")", R"(\\server\share)", "new\nline", "\"",
      "\\", "-", R"(a\\\"b)", "\xe4\xb8\xad\xe6\x96\x87 name",
  };
  for (const auto& v : values) {
    EXPECT_EQ(SplitCommandLine(QuoteWindowsArgument(v)), Args{v}) << "value: " << v << " quoted: "
                                                                    << QuoteWindowsArgument(v);
  }
  EXPECT_EQ(QuoteWindowsArgument("plain"), "plain");
  EXPECT_EQ(QuoteWindowsArgument(""), "\"\"");
  EXPECT_EQ(QuoteWindowsArgument(R"(a b\)"), R"("a b\\")");
  EXPECT_EQ(SplitCommandLine(platform::JoinWindowsArguments(values)), values);
}

}  // namespace
