// The recall query, the feedback group settings and the app details, against the testbed.

#include <stdlib.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "common/data/app_detail.h"
#include "common/data/config_table.h"
#include "common/data/zon_recall.h"
#include "platform/paths.h"
#include "testbed/fixtures/content_answers.h"
#include "tests/support/dead_url.h"
#include "tests/support/files.h"
#include "tests/support/raw_http_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stalled_peer.h"
#include "tests/support/backend_test.h"

namespace {

using nlohmann::json;
using support::Header;

// Testbed paths of the recall and app-detail requests.
constexpr const char* kRecallPath = "/pczonopen/pczon_recall";
constexpr const char* kAppDetailPath = "/pc_zon_client/pczon_get_app_detail";

class Fetchers : public support::BackendTest {
 protected:
  // Sets the group number and link that the feedback group fetch keeps whenever it cannot read the
  // answer.
  void SetUp() override {
    BackendTest::SetUp();
    // Stops here if the base SetUp failed fatally, so no environment is changed for a test that
    // will not run.
    if (HasFatalFailure()) return;
    ::setenv("VANTREL_FEEDBACK_GROUP", "123456789", 1);
    ::setenv("VANTREL_FEEDBACK_GROUP_LINK", "https://group.example/join?code=default", 1);
  }

  // The testbed answers every request to the path with this status and JSON body. The ASSERT
  // inside ends only this helper, not the calling test.
  void Answer(const char* path, const json& body, int status = 200) {
    ASSERT_TRUE(tb().SetAnswer(path, {{"status", status}, {"body", body}}));
  }
};

TEST_F(Fetchers, RecallSendsItsBodyAndHeadersInOrderAndReadsFieldS) {
  const json field_s = {{"content", "hello"}};
  // Records the raw request and replies with a JSON response whose queue carries field_s.
  support::RawHttpCapture capture(support::JsonHttpResponse(testbed::RecallAnswer(field_s).dump()));
  // Points the backend at the capture for this test only.
  support::ScopedEnv backend("VANTREL_BACKEND_URL", capture.Url());
  const json list_s = {{"scene", {{"repStr", {"install"}}}}};

  const fetcher::RecallResult result = fetcher::FetchZonRecall("RecallSomething", "somebid", list_s);

  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.field_s, field_s);
  EXPECT_EQ(capture.Request().substr(0, capture.Request().find("\r\n")), "POST /pczonopen/pczon_recall HTTP/1.1");
  const std::string body = capture.Body();
  std::vector<std::string> ours;
  // Only these three headers are compared, in the order they were sent; all others are ignored.
  for (const auto& line : capture.HeaderLines()) {
    if (line.rfind("Content-Type:", 0) == 0 || line.rfind("Content-Length:", 0) == 0 ||
        line.rfind("Vor-Access-Businessid:", 0) == 0) {
      ours.push_back(line);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: application/json",
                                            "Content-Length: " + std::to_string(body.size()),
                                            "Vor-Access-Businessid: somebid"}));
  const json sent = json::parse(body);
  // Re-dumping the parsed body gives it back unchanged, so it was sent compact and with keys
  // sorted, as nlohmann::json dumps objects.
  EXPECT_EQ(body, sent.dump());  // compact, keys sorted
  EXPECT_EQ(sent["condition"], (json{{"bid", "somebid"}, {"listS", list_s}}));
  EXPECT_EQ(sent["reqHead"]["cmd"], "RecallSomething");
  // The request id must be an uppercase hexadecimal 8-4-4-4-12 UUID.
  EXPECT_TRUE(std::regex_match(sent["reqHead"]["requestId"].get<std::string>(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << sent["reqHead"]["requestId"];
}

TEST_F(Fetchers, RecallAnswerPathTable) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    json field_s;
  };
  // Missing levels along queue, items and fieldS give ok with a null field_s. A level of the wrong
  // type, or text that is no JSON, gives not ok.
  const std::vector<Case> cases{
      {"whole path", testbed::RecallAnswer(42).dump(), true, 42},
      {"no queue", R"({"code":0})", true, nullptr},
      {"empty queue", R"({"queue":[]})", true, nullptr},
      {"no items", R"({"queue":[{}]})", true, nullptr},
      {"no fieldS", R"({"queue":[{"items":[{"other":1}]}]})", true, nullptr},
      {"null answer", "null", true, nullptr},
      {"queue not an array", R"({"queue":{"items":[]}})", false, nullptr},
      {"item not an object", R"({"queue":[{"items":["x"]}]})", false, nullptr},
      {"answer is an array", "[1]", false, nullptr},
      {"not JSON", "{\"queue\":", false, nullptr},
  };
  for (const auto& c : cases) {
    std::string error;
    const fetcher::RecallResult result = fetcher::ReadRecallAnswer(c.body, &error);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(result.field_s, c.field_s) << c.name;
    // An error message appears exactly when the result is not ok.
    EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;
  }
}

TEST_F(Fetchers, RecallFailuresAreLoggedAndNotOk) {
  // A 200 with an empty body counts as a failed request, logged with error code 0 and the HTTP
  // code.
  Answer(kRecallPath, "", 200);  // empty body
  EXPECT_FALSE(fetcher::FetchZonRecall("c", "b", json::object()).ok);
  EXPECT_NE(LogText().find("[FetchZonRecall]: curl request fail, error_code: 0, http_code: 200"), std::string::npos);

  // A queue that is not an array is a parse failure, logged with its message.
  Answer(kRecallPath, R"({"queue":"no"})");
  EXPECT_FALSE(fetcher::FetchZonRecall("c", "b", json::object()).ok);
  EXPECT_NE(LogText().find("[FetchZonRecall]: json parse fail, message: "), std::string::npos);

  // No second transport: one request per call.
  EXPECT_EQ(RequestsTo(kRecallPath), 2u);
}

TEST_F(Fetchers, TikoGroupSettingsFromTheRecallAnswer) {
  // The number is sent as a JSON integer and read back as the text "987654321".
  Answer(kRecallPath, testbed::RecallAnswer(testbed::TikoGroupFieldS(987654321, "https://group.example/join?code=x")));

  // An empty scene is sent as "unkown", as the expected listS shows.
  const fetcher::TikoGroupCfg cfg = fetcher::FetchTikoGroupCfg("");

  EXPECT_EQ(cfg.tiko_number, "987654321");
  EXPECT_EQ(cfg.tiko_group_link, "https://group.example/join?code=x");
  const json sent = json::parse(Requests().at(0)["body"].get<std::string>());
  // The bid is fixed and is repeated in the Vor-Access-Businessid header checked below.
  EXPECT_EQ(sent["condition"]["bid"], "zonpcclient");
  EXPECT_EQ(sent["condition"]["listS"],
            (json{{"scene", {{"repStr", {"unkown"}}}}, {"error_code", {{"repStr", {"0"}}}}}));
  EXPECT_EQ(sent["reqHead"]["cmd"], "RecallBbsFeedbackCfg");
  EXPECT_EQ(*Header(Requests().at(0), "Vor-Access-Businessid"), "zonpcclient");
}

TEST_F(Fetchers, TikoGroupSettingsKeepWhatCouldNotBeRead) {
  struct Case {
    const char* name;
    json answer;  // null: the backend is down
    std::string number;
    std::string link;
    bool logged;
  };
  // content is itself JSON text inside fieldS. In the first string the number is an integer and
  // the link a number; in the second the number is text.
  const std::string content_bad_link = json::array({{{"tiko_number", 111}, {"tiko_group_link", 5}}}).dump();
  const std::string content_bad_number = json::array({{{"tiko_number", "111"}, {"tiko_group_link", "l"}}}).dump();
  // Fields read before the error are kept: with a bad link the number 111 is taken, while a number
  // given as text keeps both defaults. A down backend keeps the defaults without the parse-error
  // line.
  const std::vector<Case> cases{
      {"answer without queue", {{"code", 0}}, "123456789", "https://group.example/join?code=default", true},
      {"content not JSON", testbed::RecallAnswer({{"content", "[{"}}), "123456789",
       "https://group.example/join?code=default", true},
      {"content not an array", testbed::RecallAnswer({{"content", "{}"}}), "123456789",
       "https://group.example/join?code=default", true},
      {"number as text", testbed::RecallAnswer({{"content", content_bad_number}}), "123456789",
       "https://group.example/join?code=default", true},
      {"link of the wrong type", testbed::RecallAnswer({{"content", content_bad_link}}), "111",
       "https://group.example/join?code=default", true},
      {"backend down", nullptr, "123456789", "https://group.example/join?code=default", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer.is_null()) {
      // A 503 with a non-JSON body stands for the backend being down.
      Answer(kRecallPath, "down", 503);
    } else {
      Answer(kRecallPath, c.answer);
    }
    const fetcher::TikoGroupCfg cfg = fetcher::FetchTikoGroupCfg("scene");
    EXPECT_EQ(cfg.tiko_number, c.number);
    EXPECT_EQ(cfg.tiko_group_link, c.link);
    EXPECT_EQ(LogText().find("[FetchTikoGroupCfg]: FetchTikoGroupCfg json parse error, ") != std::string::npos,
              c.logged);
  }
}

class AppDetails : public Fetchers {
 protected:
  static json EnvInfo() { return {{"guid", "device-1"}, {"oem_type", 0}}; }
  // Passes a callback that counts how often env info is built, to show when a second call needs no
  // request.
  fetcher::AppDetail Fetch(const std::string& package) {
    return fetcher::FetchAppDetail(package, [this] {
      ++env_builds_;
      return EnvInfo();
    });
  }
  // Opens Configs.db, where the fetch stores its answers.
  config_table::ConfigTable Table() {
    return config_table::ConfigTable(config_table::DatabasePath(config_table::kConfigsFile));
  }
  int env_builds_ = 0;
};

TEST_F(AppDetails, AnswerIsStoredAndKeptForTheRunWithoutASecondRequest) {
  json record = testbed::AppRecord("com.example.first", "First Game", 2);
  record["developer"] = "Example Studio";
  Answer(kAppDetailPath, testbed::AppDetailAnswer({{"com.example.first", record}}));

  const fetcher::AppDetail detail = Fetch("com.example.first");

  ASSERT_TRUE(detail.found);
  EXPECT_EQ(detail.app_name, "First Game");
  EXPECT_EQ(detail.game_type, 2);
  EXPECT_EQ(detail.developer, "Example Studio");
  EXPECT_EQ(detail.icon, record["icon"]);
  EXPECT_EQ(detail.downloader_icon, record["downloader_icon"]);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body is compact JSON holding env_info and pkg_name.
  EXPECT_EQ(requests[0]["body"].get<std::string>(),
            json({{"env_info", EnvInfo()}, {"pkg_name", "com.example.first"}}).dump());
  EXPECT_EQ(*Header(requests[0], "Vor-Access-Businessid"), "pc_zon");
  // The answer is stored under "vantrel.<package>.fetcher.cache.app_detail" as the record's JSON
  // text, without encryption.
  const auto row = Table().Get("vantrel.com.example.first.fetcher.cache.app_detail");
  ASSERT_TRUE(row);
  EXPECT_EQ(json::parse(row->value), record);
  EXPECT_FALSE(row->encrypt);
  EXPECT_EQ(row->json_data, "");

  // Later answers change nothing for this run, and no request is sent.
  Answer(kAppDetailPath, testbed::AppDetailAnswer({{"com.example.first", testbed::AppRecord("com.example.first", "Renamed", 1)}}));
  // The second call returns the first detail: there is no new request and env info is not built
  // again.
  EXPECT_EQ(Fetch("com.example.first"), detail);
  EXPECT_EQ(RequestsTo(kAppDetailPath), 1u);
  EXPECT_EQ(env_builds_, 1);
}

TEST_F(AppDetails, AlwaysAsksTheProductionHost) {
  // Even with api_debug_mode set to 1, the fetch still reaches the path answered here and finds
  // the app.
  base::RegWriteInteger(base::Hive::LocalMachine, base::ProductSettings::Get().MachineKey(), "api_debug_mode", 1);
  Answer(kAppDetailPath, testbed::AppDetailAnswer({{"com.example.prod", testbed::AppRecord("com.example.prod", "P", 0)}}));
  EXPECT_TRUE(Fetch("com.example.prod").found);
}

TEST_F(AppDetails, AnswerWithoutTheAppFallsBackToTheStoredRow) {
  const json stored = testbed::AppRecord("com.example.stored", "Stored Game", 3);
  // Stores a row as if from an earlier run. The answer below does not contain this app.
  ASSERT_TRUE(Table().Set({fetcher::AppDetailKey("com.example.stored"), stored.dump(), false, {}}));
  Answer(kAppDetailPath, testbed::AppDetailAnswer({{"com.example.other", testbed::AppRecord("com.example.other", "O", 0)}}));

  const fetcher::AppDetail detail = Fetch("com.example.stored");

  ASSERT_TRUE(detail.found);
  EXPECT_EQ(detail.app_name, "Stored Game");
  // The stored record has no developer, so the optional field stays empty.
  EXPECT_FALSE(detail.developer);
  // The row does not fill the map: the next call asks again.
  Fetch("com.example.stored");
  EXPECT_EQ(RequestsTo(kAppDetailPath), 2u);
}

TEST_F(AppDetails, UnusableRecordsAndRowsAreNotFound) {
  struct Case {
    const char* name;
    json app;          // the answer's record; null: the answer has none
    std::string row;   // the stored value; empty: no row
  };
  // Each record is broken in one way: no icon, a game_type of 2^32 (one more than the largest
  // 32-bit unsigned value), or a number as developer.
  json no_icon = testbed::AppRecord("p", "n", 1);
  no_icon.erase("icon");
  json big_type = testbed::AppRecord("p", "n", 1);
  big_type["game_type"] = 4294967296LL;
  json developer_number = testbed::AppRecord("p", "n", 1);
  developer_number["developer"] = 5;
  const std::vector<Case> cases{
      {"record without icon, no row", no_icon, ""},
      {"game_type beyond 32 bits", big_type, ""},
      {"developer not a string", developer_number, ""},
      {"stored row not JSON", nullptr, "{\"pkg_name\":"},
      {"stored row missing a member", nullptr, json{{"pkg_name", "p"}}.dump()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own package, so no earlier case's kept answer can serve it.
    const std::string package = "com.example.bad" + std::to_string(n++);
    if (!c.row.empty()) {
      ASSERT_TRUE(Table().Set({fetcher::AppDetailKey(package), c.row, false, {}}));
    }
    // When a case has no record, the answer is an empty object and only the stored row could
    // supply the detail.
    Answer(kAppDetailPath, testbed::AppDetailAnswer(c.app.is_null() ? json::object() : json{{package, c.app}}));
    EXPECT_FALSE(Fetch(package).found);
  }
}

TEST_F(AppDetails, FailedExchangeIsNotFoundEvenWithAStoredRow) {
  ASSERT_TRUE(Table().Set({fetcher::AppDetailKey("com.example.offline"),
                           testbed::AppRecord("com.example.offline", "Offline", 1).dump(), false, {}}));
  // A 500, a 200 with an empty body and, below, an unreachable backend all give not found. The
  // valid stored row is used only after a successful exchange.
  for (int status : {500, 200}) {
    Answer(kAppDetailPath, status == 200 ? json("") : json("error"), status);  // 200: empty body
    EXPECT_FALSE(Fetch("com.example.offline").found) << status;
  }
  support::ScopedEnv down("VANTREL_BACKEND_URL", support::DeadUrl());
  EXPECT_FALSE(Fetch("com.example.offline").found);
}

TEST_F(AppDetails, CorruptConfigsDbDoesNotStopTheFetch) {
  // Overwrites Configs.db with 4096 bytes that are no SQLite file.
  const auto file = *platform::ToHostPath(config_table::DatabasePath(config_table::kConfigsFile));
  ASSERT_TRUE(support::WriteFile(file, std::string(4096, 'x')));
  Answer(kAppDetailPath, testbed::AppDetailAnswer({{"com.example.corrupt", testbed::AppRecord("com.example.corrupt", "C", 1)}}));
  // The answer alone is enough, even though nothing can be stored.
  EXPECT_TRUE(Fetch("com.example.corrupt").found);
  Answer(kAppDetailPath, testbed::AppDetailAnswer(json::object()));
  // With an empty answer and no readable row, the app is not found.
  EXPECT_FALSE(Fetch("com.example.corrupt2").found);
}

}  // namespace

// A backend that stalls: each fetcher gives up within the network bounds and leaves its
// defaults, with the time-out in its log line.
TEST_F(AppDetails, AStalledBackendLeavesTheDefaultsWithinTheBounds) {
  // 0.05 shrinks the network bounds, so both fetches must end well within the 20 s limit checked
  // below.
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0.05");
  const struct {
    const char* name;
    support::StalledPeer::Mode mode;
    const char* recall_line;
  } peers[] = {
      {"never answers", support::StalledPeer::Mode::kSilent,
       "[FetchZonRecall]: curl request fail, error_code: 28, http_code: 0"},
      {"headers, then holds the body", support::StalledPeer::Mode::kHeadersThenHold,
       "[FetchZonRecall]: curl request fail, error_code: 28, http_code: 200"},
  };
  for (const auto& c : peers) {
    SCOPED_TRACE(c.name);
    // A new peer per case, so connections() counts only this case.
    support::StalledPeer peer(c.mode);
    support::ScopedEnv backend("VANTREL_BACKEND_URL", peer.Url(""));
    const auto started = std::chrono::steady_clock::now();
    const fetcher::TikoGroupCfg cfg = fetcher::FetchTikoGroupCfg("");
    // Runs after the group fetch on the same peer, so the two fetches make exactly two
    // connections: neither one retries.
    EXPECT_FALSE(Fetch("com.example.stalled").found);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Both group values keep the defaults set in SetUp.
    EXPECT_EQ(cfg.tiko_number, "123456789");
    EXPECT_EQ(cfg.tiko_group_link, "https://group.example/join?code=default");
    const std::string log = LogText();
    // A silent peer gives HTTP code 0. A peer that sent headers gives 200, alongside the time-out
    // code 28.
    EXPECT_NE(log.find(c.recall_line), std::string::npos) << log;
    EXPECT_NE(log.find("app detail request fail, error_code: 28"), std::string::npos) << log;
    EXPECT_EQ(peer.connections(), 2);
  }
}

TEST_F(Fetchers, AStopEndsTheGroupFetchWithTheDefaults) {
  // Whole bounds: only the stop ends this in time.
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0");
  // A peer that never answers, so only the stop flag can end the fetch in time.
  support::StalledPeer peer(support::StalledPeer::Mode::kSilent);
  support::ScopedEnv backend("VANTREL_BACKEND_URL", peer.Url(""));
  net::StopFlag stop{false};
  // Sets the flag after 200 ms while the fetch is blocked.
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  const fetcher::TikoGroupCfg cfg = fetcher::FetchTikoGroupCfg("", &stop);
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  // Finishing under 5 s shows that the stop, not a bound, ended the fetch.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(cfg.tiko_number, "123456789");
  // The stopped transfer is logged with code 42, not the time-out code 28 seen for the stalled
  // peers.
  EXPECT_NE(LogText().find("curl request fail, error_code: 42"), std::string::npos);
}
