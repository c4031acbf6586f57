// Launcher arguments as the setups, the store and a relaunched installer receive them.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/launch_arguments.h"

namespace {

// Each value is wrapped in double quotes, every backslash and quote inside gets a backslash in
// front, and one space follows; an empty value still gives "" and a space.
TEST(LaunchArguments, QuotingTable) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "\"\" "},
      {"1", "\"1\" "},
      {"C:\\a b\\", "\"C:\\\\a b\\\\\" "},
      {"say \"hi\"", "\"say \\\"hi\\\"\" "},
      {"\\\"", "\"\\\\\\\"\" "},
  };
  for (const auto& [value, quoted] : cases) EXPECT_EQ(base::QuoteArgument(value), quoted) << value;
}

// The keys come out sorted, so from comes before silent, each as --key and its quoted value; no
// pairs give an empty string.
TEST(LaunchArguments, PairsInKeyOrderEachWithItsTrailingBlank) {
  EXPECT_EQ(base::BuildLaunchArguments({{"disable-self-update", "1"}}), "--disable-self-update \"1\" ");
  EXPECT_EQ(base::BuildLaunchArguments({{"silent", ""}, {"from", "1002"}}), "--from \"1002\" --silent \"\" ");
  EXPECT_EQ(base::BuildLaunchArguments({}), "");
}

}  // namespace
