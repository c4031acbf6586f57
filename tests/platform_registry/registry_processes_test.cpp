// Several processes write into one registry at the same time; no write may be lost.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "temp_prefix.h"
#include "tests/support/child_process.h"

namespace {

using platform::Hive;
using platform::RegistryKey;

pid_t SpawnWriter(const std::string& tag, int count) {
  return support::StartProgram(REGISTRY_WRITER_PATH, {tag, std::to_string(count)});
}

using support::WaitExit;

class RegistryProcessesTest : public TempPrefixTest {};

// The writers start on a store that does not exist yet, so they also race to create it.
TEST_F(RegistryProcessesTest, ConcurrentWritersLoseNothing) {
  constexpr int kCount = 150;
  const std::vector<std::string> tags = {"first", "second", "third"};
  std::vector<pid_t> pids;
  for (const auto& tag : tags) {
    pids.push_back(SpawnWriter(tag, kCount));
    ASSERT_GT(pids.back(), 0);
  }
  // This process writes as well, into the same key.
  auto mine = RegistryKey::Create(Hive::LocalMachine, "SOFTWARE\\Shared");
  ASSERT_TRUE(mine.has_value());
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(mine->SetQword("parent-" + std::to_string(i), i));
  for (pid_t pid : pids) EXPECT_EQ(WaitExit(pid), 0);

  auto shared = RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Shared");
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->Values().size(), static_cast<std::size_t>(kCount) * (tags.size() + 1));
  for (const auto& tag : tags) {
    SCOPED_TRACE(tag);
    for (int i = 0; i < kCount; ++i) {
      auto v = shared->GetQword(tag + "-" + std::to_string(i));
      ASSERT_TRUE(v.has_value()) << i;
      EXPECT_EQ(*v, i);
    }
    auto subs = RegistryKey::Open(Hive::CurrentUser, "SOFTWARE\\Shared\\" + tag);
    ASSERT_TRUE(subs.has_value());
    EXPECT_EQ(subs->SubKeys().size(), static_cast<std::size_t>(kCount));
  }
}

}  // namespace
