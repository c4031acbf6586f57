// The cache-first component list of an installer started for an app, with the request
// going to the testbed.

#include <map>

#include "manifest_test_support.h"
#include "task/error_codes.h"
#include "tool/client_update_cache.h"

namespace tool {
namespace {

using manifest_test::Answer;
using manifest_test::ComponentJson;
using manifest_test::kUpdatePath;

// The local table's behaviour, held in memory until the table itself is part of the build.
class MemoryStore : public ClientUpdateInfoStore {
 public:
  std::optional<task::ClientUpdateInfo> GetClientUpdateInfo(std::uint64_t channel_id) override {
    ++reads;
    const auto found = lists.find(channel_id);
    if (found == lists.end()) return std::nullopt;
    return found->second;
  }
  void SetClientUpdateInfo(std::uint64_t channel_id, const task::ClientUpdateInfo& info) override {
    ++writes;
    lists[channel_id] = info;
  }
  void Delete(std::uint64_t channel_id) override { lists.erase(channel_id); }

  std::map<std::uint64_t, task::ClientUpdateInfo> lists;
  int reads = 0;
  int writes = 0;
};

task::ClientUpdateInfo CachedList() {
  return {"8.0.0.1", std::nullopt,
          {{10, task::ComponentType::kStore, "cached", "http://127.0.0.1/cached.7z", "00", "1"}}};
}

class ClientUpdateCacheTest : public manifest_test::ManifestFixture {
 protected:
  void SetUp() override {
    ManifestFixture::SetUp();
    ASSERT_TRUE(tb().SetAnswer(kUpdatePath, {{"status", 200}, {"body", Answer({ComponentJson(1, "fresh")})}}));
    config_.channel_id = 3100;
  }
  config::GlobalConfig config_;
  MemoryStore store_;
};

TEST_F(ClientUpdateCacheTest, AppInstallerUsesTheCachedListOfItsChannelWithoutARequest) {
  config_.sdk_product = "some.app";
  store_.lists[3100] = CachedList();

  const auto list = ObtainComponentList(config_, store_);

  ASSERT_TRUE(list);
  EXPECT_EQ(*list, CachedList());
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(store_.writes, 1);  // stored again
}

TEST_F(ClientUpdateCacheTest, AppInstallerWithoutACachedListAsksAndKeepsTheAnswer) {
  config_.sdk_product = "some.app";
  store_.lists[42] = CachedList();  // another channel's list is not used

  const auto list = ObtainComponentList(config_, store_);

  ASSERT_TRUE(list);
  EXPECT_EQ(list->components.at(0).name, "fresh");
  EXPECT_EQ(Requests().size(), 1u);
  ASSERT_TRUE(store_.lists.count(3100));
  EXPECT_EQ(store_.lists[3100], *list);
}

TEST_F(ClientUpdateCacheTest, PlainInstallerNeitherReadsNorWritesTheCache) {
  store_.lists[3100] = CachedList();

  const auto list = ObtainComponentList(config_, store_);

  ASSERT_TRUE(list);
  EXPECT_EQ(list->components.at(0).name, "fresh");
  EXPECT_EQ(store_.reads, 0);
  EXPECT_EQ(store_.writes, 0);
}

TEST_F(ClientUpdateCacheTest, AFailedRequestStoresNothing) {
  config_.sdk_product = "some.app";
  ASSERT_TRUE(tb().SetAnswer(kUpdatePath, {{"status", 200}, {"body", Answer(nlohmann::json::array()).dump()}}));

  EXPECT_FALSE(ObtainComponentList(config_, store_));

  EXPECT_EQ(config_.error_code, task::kErrorResponse);
  EXPECT_EQ(store_.writes, 0);
}

TEST_F(ClientUpdateCacheTest, TheTaskSourceWithTheStandInStoreAlwaysAsks) {
  config_.sdk_product = "some.app";
  ManifestComponentSource source(config_, nullptr);

  ASSERT_TRUE(source.ObtainComponentList());
  ASSERT_TRUE(source.ObtainComponentList());
  EXPECT_EQ(Requests().size(), 2u);
}

}  // namespace
}  // namespace tool
