// Configured answers of the backend paths, scenarios, and the defaults without them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "curl_fetch.h"
#include "testbed_fixture.h"

namespace {

using nlohmann::json;
using testbed_test::Fetch;
using testbed_test::FetchResult;
using testbed_test::WriteFile;

// The four backend paths these tests configure, used by index.
constexpr const char* kBackendPaths[] = {
    "/v3/pczon_client_update", "/pc_zon/pczon_get_downloader_policy", "/pczonopen/pczon_recall",
    "/pc_zon_client/pczon_get_app_detail"};

class TestbedBackendAnswersTest : public testbed_test::TestbedFixture {
 protected:
  // Backend paths are posted to with a JSON body, an empty object by default.
  FetchResult Post(const std::string& path, const std::string& body = "{}") {
    return Fetch(bed_->Url(path), {.method = "POST", .body = body});
  }
};

// Without an answer each path is a bare 404 with an empty body, while the transfer itself still
// succeeds.
TEST_F(TestbedBackendAnswersTest, UnconfiguredPathsAnswer404WithNothing) {
  for (const char* path : kBackendPaths) {
    SCOPED_TRACE(path);
    auto r = Post(path);
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(TestbedBackendAnswersTest, ConfiguredAnswersPerPath) {
  // A JSON body is sent serialized, with Content-Type application/json, as checked below.
  json manifest = {{"code", 0}, {"data", {{"version", "1.2.3"}, {"components", json::array()}}}};
  ASSERT_TRUE(bed_->SetAnswer(kBackendPaths[0], {{"body", manifest}}));
  ASSERT_TRUE(bed_->SetAnswer(kBackendPaths[1],
                              {{"status", 201}, {"body", "not json {"},
                               {"headers", {{"X-Trace", "abc"}}}}));
  // A relative body_file is read from under root_, and an absolute one, below, from wherever it
  // points.
  WriteFile(root_ / "recall.json", R"({"queue":[]})");
  ASSERT_TRUE(bed_->SetAnswer(kBackendPaths[2],
                              {{"body_file", "recall.json"},
                               {"headers", {{"Content-Type", "application/json; charset=utf-8"}}}}));
  WriteFile(dir_ / "detail.json", R"({"detail":1})");
  ASSERT_TRUE(bed_->SetAnswer(kBackendPaths[3], {{"body_file", (dir_ / "detail.json").string()}}));

  auto update = Post(kBackendPaths[0]);
  EXPECT_EQ(update.status, 200);
  EXPECT_EQ(json::parse(update.body), manifest);
  // The default content type of a JSON body; a given Content-Type header replaces it, as the
  // recall answer shows.
  EXPECT_EQ(update.header("content-type"), "application/json");

  auto policy = Post(kBackendPaths[1]);
  EXPECT_EQ(policy.status, 201);
  EXPECT_EQ(policy.body, "not json {");  // a string goes out as it is
  EXPECT_EQ(policy.header("x-trace"), "abc");

  auto recall = Post(kBackendPaths[2]);
  EXPECT_EQ(recall.body, R"({"queue":[]})");
  EXPECT_EQ(recall.header("content-type"), "application/json; charset=utf-8");

  EXPECT_EQ(Post(kBackendPaths[3]).body, R"({"detail":1})");

  // An answer holds for any path and method, ahead of a static file of that name.
  ASSERT_TRUE(bed_->SetAnswer("/files/a.bin", {{"status", 410}}));
  EXPECT_EQ(Fetch(bed_->Url("/files/a.bin")).status, 410);
}

TEST_F(TestbedBackendAnswersTest, UnreadableBodyFileIsAnErrorNotAnEmptySuccess) {
  // The answer is accepted although its file does not exist; the failure shows only when the
  // answer is served.
  ASSERT_TRUE(bed_->SetAnswer(kBackendPaths[0], {{"body_file", "missing.json"}}));
  auto r = Post(kBackendPaths[0]);
  EXPECT_EQ(r.status, 500);
  // The 500 body names the file that could not be read.
  EXPECT_NE(r.body.find("missing.json"), std::string::npos);
  // Relative body files stay inside the root.
  WriteFile(dir_ / "outside.json", "{}");
  // The file exists, in dir_, so a 500 here is the refusal of a path that leaves the root, not a
  // missing file.
  ASSERT_TRUE(bed_->SetAnswer(kBackendPaths[0], {{"body_file", "../outside.json"}}));
  EXPECT_EQ(Post(kBackendPaths[0]).status, 500);
}

TEST_F(TestbedBackendAnswersTest, InvalidAnswersAreRefused) {
  // In turn: a status of 42, body together with body_file, a header value that is not a string,
  // and a misspelled key.
  for (const json& answer : {json{{"status", 42}}, json{{"body", 1}, {"body_file", "x"}},
                             json{{"headers", {{"X", 1}}}}, json{{"stauts", 200}}}) {
    SCOPED_TRACE(answer.dump());
    EXPECT_FALSE(bed_->SetAnswer(kBackendPaths[0], answer));
  }
  // None of the refused answers was stored, so the path is still unconfigured.
  EXPECT_EQ(Post(kBackendPaths[0]).status, 404);
}

TEST_F(TestbedBackendAnswersTest, ScenarioReplacesAnswersAndFaultsAsAWhole) {
  ASSERT_TRUE(bed_->SetAnswer(kBackendPaths[1], {{"body", {{"msg", "SUCCESS"}}}}));
  ASSERT_TRUE(bed_->SetFault("/files/a.bin", {{"status", 500}}));
  // The scenario answers path 0 and puts one 502 fault on it, and says nothing of path 1 or the
  // file.
  json scenario = {
      {"answers", {{kBackendPaths[0], {{"body", {{"code", 0}}}}}}},
      {"faults", json::array({{{"path", kBackendPaths[0]}, {"status", 502}, {"times", 1}}})},
  };
  ASSERT_TRUE(bed_->SetScenario(scenario)) << bed_->last_error();
  // The one-time fault is hit first; the second post, with the fault used up, gets the scenario's
  // answer.
  EXPECT_EQ(Post(kBackendPaths[0]).status, 502);
  EXPECT_EQ(json::parse(Post(kBackendPaths[0]).body), json({{"code", 0}}));
  EXPECT_EQ(Post(kBackendPaths[1]).status, 404);         // earlier answer gone
  EXPECT_EQ(Fetch(bed_->Url("/files/a.bin")).status, 200);  // earlier fault gone

  // Faults may also be given per path, one or a list.
  ASSERT_TRUE(bed_->SetScenario(
      {{"faults", {{"/files/a.bin", json::array({{{"status", 503}, {"times", 1}},
                                                 {{"status", 504}, {"times", 1}}})}}}}));
  // A per-path list is used in order, one request per entry, and the file is served once both are
  // spent.
  EXPECT_EQ(Fetch(bed_->Url("/files/a.bin")).status, 503);
  EXPECT_EQ(Fetch(bed_->Url("/files/a.bin")).status, 504);
  EXPECT_EQ(Fetch(bed_->Url("/files/a.bin")).status, 200);
}

TEST_F(TestbedBackendAnswersTest, InvalidScenarioChangesNothing) {
  ASSERT_TRUE(bed_->SetAnswer(kBackendPaths[0], {{"body", {{"code", 0}}}}));
  // In turn: a top-level array, a string status, a fault in the list with no path, and an unknown
  // top-level key.
  for (const json& scenario :
       {json::array(), json{{"answers", {{kBackendPaths[0], {{"status", "x"}}}}}},
        json{{"answers", json::object()}, {"faults", json::array({{{"status", 500}}})}},
        json{{"answers", json::object()}, {"extra", 1}}}) {
    SCOPED_TRACE(scenario.dump());
    EXPECT_FALSE(bed_->SetScenario(scenario));
  }
  // The answer set before the refused scenarios still holds.
  EXPECT_EQ(Post(kBackendPaths[0]).status, 200);
}

// Uses no fixture: each block starts and drops its own testbed over the same folder.
TEST(TestbedBackendScenarioFileTest, ScenarioFileIsLoadedAtStartAndABadOneStopsTheStart) {
  support::TempFolder folder("testbed-scenario");
  const std::filesystem::path& dir = folder.path();
  testbed_test::WriteFile(
      dir / "good.json", R"({"answers":{"/pczonopen/pczon_recall":{"body":{"queue":[1]}}}})");
  // Cut-off JSON, so the file cannot be parsed.
  testbed_test::WriteFile(dir / "bad.json", R"({"answers":)");
  {
    std::string error;
    auto bed = testbed::Testbed::Start({.root = dir, .scenario_file = dir / "good.json"}, &error);
    ASSERT_NE(bed, nullptr) << error;
    auto r = Fetch(bed->Url("/pczonopen/pczon_recall"), {.method = "POST", .body = "{}"});
    EXPECT_EQ(json::parse(r.body), json({{"queue", {1}}}));
  }
  {
    std::string error;
    auto bed = testbed::Testbed::Start({.root = dir, .scenario_file = dir / "bad.json"}, &error);
    // A bad scenario file makes Start return null, and its error names the file.
    EXPECT_EQ(bed, nullptr);
    EXPECT_NE(error.find("bad.json"), std::string::npos) << error;
  }
}

}  // namespace
