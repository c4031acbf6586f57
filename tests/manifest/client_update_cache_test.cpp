// The cache-first component list of an installer started for an app, kept in the real
// "OTable.db" of the test's prefix, with the request going to the testbed.

#include "common/data/oem_table.h"
#include "manifest_test_support.h"
#include "task/error_codes.h"
#include "tool/client_update_cache.h"
#include "tool/client_update_request.h"
#include "tool/local_oem_table.h"

namespace tool {
namespace {

using manifest_test::Answer;
using manifest_test::ComponentJson;
using manifest_test::kUpdatePath;

// A fixed list with no experiment id and one store component; it is both what the tests plant in
// the table and what they expect back, so equality with it means the cache was used.
task::ClientUpdateInfo CachedList() {
  return {"8.0.0.1", std::nullopt,
          {{10, task::ComponentType::kStore, "cached", "http://127.0.0.1/cached.7z", "00", "1"}}};
}

class ClientUpdateCacheTest : public manifest_test::ManifestFixture {
 protected:
  // Every test starts with the testbed answering one component named "fresh" and with channel
  // 3100, so a result named "fresh" shows that a request was made.
  void SetUp() override {
    ManifestFixture::SetUp();
    ASSERT_TRUE(tb().SetAnswer(kUpdatePath, {{"status", 200}, {"body", Answer({ComponentJson(1, "fresh")})}}));
    // 3100 is the key under which rows are planted and read back; rows under any other channel are
    // not consulted.
    config_.channel_id = 3100;
  }
  config::GlobalConfig config_;
  // Reads and writes rows of the prefix's real table; oem::OemTable() below sees the same rows, as
  // the raw-JSON check in the second test shows.
  LocalOemTable table_;
};

// With sdk_product set the run is an app installer, so a row already kept for its channel is
// returned as is, no request reaches the testbed, and the row still holds the same list
// afterwards.
TEST_F(ClientUpdateCacheTest, AppInstallerUsesTheCachedListOfItsChannelWithoutARequest) {
  config_.sdk_product = "some.app";
  table_.SetClientUpdateInfo(3100, CachedList());

  const auto list = ObtainComponentList(config_, table_);

  ASSERT_TRUE(list);
  EXPECT_EQ(*list, CachedList());
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(table_.GetClientUpdateInfo(3100), CachedList());  // kept again
}

TEST_F(ClientUpdateCacheTest, AppInstallerWithoutACachedListAsksAndKeepsTheAnswer) {
  config_.sdk_product = "some.app";
  table_.SetClientUpdateInfo(42, CachedList());  // another channel's list is not used

  const auto list = ObtainComponentList(config_, table_);

  ASSERT_TRUE(list);
  EXPECT_EQ(list->components.at(0).name, "fresh");
  // Exactly one request: the other channel's row does not stop the request.
  EXPECT_EQ(Requests().size(), 1u);
  // The answer is kept under the config's channel, 3100, not under the channel of the existing
  // row.
  EXPECT_EQ(table_.GetClientUpdateInfo(3100), *list);
  // Stored as the answer's "data", plain JSON in the row.
  EXPECT_EQ(oem::OemTable().GetClientUpdateInfo(3100), Answer({ComponentJson(1, "fresh")})["data"]);
}

// Without sdk_product the kept row is ignored: the list comes from the request, and the row is
// left holding the old list rather than the answer.
TEST_F(ClientUpdateCacheTest, PlainInstallerNeitherUsesNorChangesTheCache) {
  table_.SetClientUpdateInfo(3100, CachedList());

  const auto list = ObtainComponentList(config_, table_);

  ASSERT_TRUE(list);
  EXPECT_EQ(list->components.at(0).name, "fresh");
  EXPECT_EQ(table_.GetClientUpdateInfo(3100), CachedList());
}

TEST_F(ClientUpdateCacheTest, AFailedRequestStoresNothing) {
  config_.sdk_product = "some.app";
  // Status 200 and code 0, but an empty component list is an unusable answer, so nothing may be
  // kept.
  ASSERT_TRUE(tb().SetAnswer(kUpdatePath, {{"status", 200}, {"body", Answer(nlohmann::json::array()).dump()}}));

  EXPECT_FALSE(ObtainComponentList(config_, table_));

  EXPECT_EQ(config_.error_code, task::kErrorResponse);
  // No row for 3100 afterwards: the failure leaves the table untouched.
  EXPECT_FALSE(table_.GetClientUpdateInfo(3100));
}

TEST_F(ClientUpdateCacheTest, AKeptListThatFailsTheAnswerChecksIsReplacedByARequest) {
  config_.sdk_product = "some.app";
  // Each name fails the plain-file-name check: one climbs to the parent, one is empty and one has
  // a folder.
  for (const char* name : {"../escape", "", "a/b"}) {
    SCOPED_TRACE(name);
    nlohmann::json kept = ClientUpdateDataJson(CachedList());
    kept["components"][0]["name"] = name;
    // The bad name is written straight into the row as JSON, so it is the read-back check in
    // ObtainComponentList that must reject it.
    ASSERT_TRUE(oem::OemTable().SetClientUpdateInfo(3100, kept));
    // The reset clears the previous pass's requests and answer, so the count of one below covers
    // only this pass; the answer is then configured again.
    ASSERT_TRUE(tb().Reset());
    ASSERT_TRUE(tb().SetAnswer(kUpdatePath, {{"status", 200}, {"body", Answer({ComponentJson(1, "fresh")})}}));

    const auto list = ObtainComponentList(config_, table_);

    ASSERT_TRUE(list);
    EXPECT_EQ(list->components.at(0).name, "fresh");
    EXPECT_EQ(Requests().size(), 1u);
    // The rejected row is overwritten with the fresh list.
    EXPECT_EQ(table_.GetClientUpdateInfo(3100), *list);
  }
  // Counted after the loop over all three passes, so the line only has to appear at least once.
  EXPECT_NE(CountLines(LogLines(), "kept component list of channel 3100 unusable: component \"name\" is not a plain file name"),
            0u);
}

// The source shares the table through the shared pointer; the second call is served from the row
// the first one kept, so only one request is made.
TEST_F(ClientUpdateCacheTest, TheTaskSourceKeepsItsListInTheTaskTable) {
  config_.sdk_product = "some.app";
  auto table = std::make_shared<LocalOemTable>();
  ManifestComponentSource source(config_, table);

  ASSERT_TRUE(source.ObtainComponentList());
  ASSERT_TRUE(source.ObtainComponentList());
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_TRUE(table->GetClientUpdateInfo(3100));
}

TEST(ClientUpdateData, ListRoundTripsThroughItsStoredForm) {
  task::ClientUpdateInfo info = CachedList();
  info.exp_id = "exp-3";
  // A size of 2^40 does not fit in 32 bits, so the round trip shows that sizes are not narrowed.
  info.components.push_back({1ULL << 40, task::ComponentType::kEngine, "engine", "u", "ff", "2"});
  std::string error;
  EXPECT_EQ(ReadClientUpdateData(ClientUpdateDataJson(info), &error), info) << error;
  // No experiment id: no key.
  EXPECT_FALSE(ClientUpdateDataJson(CachedList()).contains("exp_id"));
  // The stored form is compact with keys in alphabetical order; kStore is written as type 1, and
  // exp_id is absent.
  EXPECT_EQ(ClientUpdateDataJson(CachedList()).dump(),
            R"({"components":[{"md5":"00","name":"cached","size":10,"type":1,"url":"http://127.0.0.1/cached.7z","version":"1"}],"version":"8.0.0.1"})");
}

}  // namespace
}  // namespace tool
