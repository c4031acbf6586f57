/*
 * Tests cmdline::Parser. Options are first declared with a type and default (int, unsigned 64-bit
 * or text), then an argument list is parsed. Parse returns true only when it recorded no errors,
 * and the getters answer from the latest Parse alone. MakeParser declares the three options every
 * test uses.
 */
#include "kits/cmdline/parser.h"

#include <gtest/gtest.h>

namespace {

cmdline::Parser MakeParser() {
  cmdline::Parser p;
  p.Add("mode", 0);
  p.Add("force-channel", std::uint64_t{0});
  p.Add("app-id", std::string());
  return p;
}

// An integer must parse in full and fit its type: "2x", an empty value and a number beyond int
// range are all errors, and "-1" is refused for the unsigned option. Text keeps everything after
// the first '='. A value comes from the next argument unless that argument is itself an option.
// Unknown names are reported as given, case included. A bad repeat keeps the earlier good value,
// while a good repeat replaces it.
TEST(CmdlineParser, ParsesValuesAndRecordsErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<int> mode;               // nullopt: not given
    std::optional<std::uint64_t> channel;  // nullopt: not given
    std::optional<std::string> app_id;     // nullopt: not given
    std::vector<std::string> errors;
  } cases[] = {
      {"none", {"prog"}, {}, {}, {}, {}},
      {"equals form", {"prog", "--mode=2"}, 2, {}, {}, {}},
      {"separate value", {"prog", "--mode", "2"}, 2, {}, {}, {}},
      {"negative int", {"prog", "--mode=-1"}, -1, {}, {}, {}},
      {"not a number", {"prog", "--mode=abc"}, {}, {}, {}, {"option value is invalid: --mode=abc"}},
      {"trailing junk", {"prog", "--mode=2x"}, {}, {}, {}, {"option value is invalid: --mode=2x"}},
      {"int overflow", {"prog", "--mode=99999999999"}, {}, {}, {}, {"option value is invalid: --mode=99999999999"}},
      {"empty value", {"prog", "--mode="}, {}, {}, {}, {"option value is invalid: --mode="}},
      {"u64 max", {"prog", "--force-channel=18446744073709551615"}, {}, 18446744073709551615ull, {}, {}},
      {"u64 negative", {"prog", "--force-channel=-1"}, {}, {}, {}, {"option value is invalid: --force-channel=-1"}},
      {"text keeps '=' after the first", {"prog", "--app-id=a=b"}, {}, {}, "a=b", {}},
      {"empty text", {"prog", "--app-id="}, {}, {}, "", {}},
      {"missing value at end", {"prog", "--mode"}, {}, {}, {}, {"option needs value: --mode"}},
      {"next option is no value", {"prog", "--app-id", "--mode=1"}, 1, {}, {}, {"option needs value: --app-id"}},
      {"case matters", {"prog", "--Mode=2"}, {}, {}, {}, {"undefined option: --Mode"}},
      {"unknown with valid", {"prog", "--nope=1", "--mode=2", "--x"}, 2, {}, {},
       {"undefined option: --nope", "undefined option: --x"}},
      {"short options are unknown", {"prog", "-m", "--mode=1"}, 1, {}, {}, {"undefined option: -m"}},
      {"later repeat wins", {"prog", "--mode=1", "--mode=3"}, 3, {}, {}, {}},
      {"bad repeat keeps good value", {"prog", "--mode=1", "--mode=z"}, 1, {}, {},
       {"option value is invalid: --mode=z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = MakeParser();
    EXPECT_EQ(p.Parse(c.args), c.errors.empty());
    EXPECT_EQ(p.Exist("mode"), c.mode.has_value());
    // Absent options read back as the declared defaults, 0 or empty text.
    EXPECT_EQ(p.GetInt("mode"), c.mode.value_or(0));
    EXPECT_EQ(p.Exist("force-channel"), c.channel.has_value());
    EXPECT_EQ(p.GetUint64("force-channel"), c.channel.value_or(0));
    EXPECT_EQ(p.Exist("app-id"), c.app_id.has_value());
    EXPECT_EQ(p.GetText("app-id"), c.app_id.value_or(""));
    EXPECT_EQ(p.Errors(), c.errors);
  }
}

TEST(CmdlineParser, FreeArgumentsProgramNameAndTypes) {
  auto p = MakeParser();
  // A lone '-' is a free argument, and everything after '--' is free, even "--mode=5", which
  // therefore does not replace 4.
  p.Parse({"C:\\x\\setup.exe", "free", "--mode=4", "-", "--", "--mode=5"});
  EXPECT_EQ(p.ProgramName(), "C:\\x\\setup.exe");
  EXPECT_EQ(p.FreeArguments(), (std::vector<std::string>{"free", "-", "--mode=5"}));
  EXPECT_EQ(p.GetInt("mode"), 4);
  // Asking with the wrong type or an unknown name gives nothing.
  EXPECT_EQ(p.GetText("mode"), std::nullopt);
  EXPECT_EQ(p.GetInt("app-id"), std::nullopt);
  EXPECT_EQ(p.GetInt("unknown"), std::nullopt);
  EXPECT_FALSE(p.Exist("unknown"));
}

TEST(CmdlineParser, ParsingAgainStartsFromTheDefaults) {
  auto p = MakeParser();
  // The first parse sets mode and records an error for --bad, and the second parse must forget
  // both.
  p.Parse({"prog", "--mode=4", "--bad"});
  p.Parse({"prog"});
  EXPECT_FALSE(p.Exist("mode"));
  EXPECT_EQ(p.GetInt("mode"), 0);
  EXPECT_TRUE(p.Errors().empty());
}

}  // namespace
