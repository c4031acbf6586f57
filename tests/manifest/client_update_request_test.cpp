// The component request against the testbed: the body and headers on the wire, the
// retries and the WinHTTP fallback, and the error code of every unusable answer.

#include <chrono>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "common/base/virtualization_state.h"
#include "manifest_test_support.h"
#include "report/brevox_client.h"
#include "task/error_codes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stalled_peer.h"
#include "tool/client_update_request.h"

namespace tool {
namespace {

using manifest_test::Answer;
using manifest_test::ComponentJson;
using manifest_test::kUpdatePath;
using nlohmann::json;

// MachineKey is the product's registry key, under which the tests write the state the request body
// reports.
class ClientUpdateRequestTest : public manifest_test::ManifestFixture {
 protected:
  std::string MachineKey() const { return base::ProductSettings::Get().MachineKey(); }
  config::GlobalConfig config_;
};

// Header names are compared without regard to case, because HTTP treats them that way. Returns
// nullopt when the header is absent, so tests can assert that a header was not sent.
std::optional<std::string> Header(const json& request, const std::string& name) {
  for (const auto& [key, value] : request.at("headers").items()) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value.get<std::string>();
  }
  return std::nullopt;
}

// Registry values are written in both hives before the request, and each is then traced to its
// field in the body.
TEST_F(ClientUpdateRequestTest, BodyIsCompactSortedAndCarriesTheRegisteredState) {
  using base::Hive;
  base::RegWriteInteger(Hive::CurrentUser, MachineKey(), "ClientType", 4);
  base::RegWriteInteger(Hive::LocalMachine, MachineKey(), "ChannelId", 77);
  base::RegWriteText(Hive::LocalMachine, MachineKey(), "Version", "5.0.1.2");
  base::RegWriteInteger(Hive::CurrentUser, MachineKey(), "AppStoreLaunchTime", 1700000000);
  // A switch of 0 is reported as is_auto_pre_download 0.
  base::RegWriteInteger(Hive::CurrentUser, MachineKey() + "\\Settings\\VantrelStore", "PreDownloadSwitch", 0);
  // The version of the kind-2 product key is reported as kivo_version.
  base::RegWriteText(Hive::CurrentUser, base::ProductSettings::Get().KeyOfType(2), "Version", "2.3.4.5");
  config_.channel_id = 0x1'0000'0007ULL;  // only the low 32 bits travel
  ASSERT_TRUE(tb().SetAnswer(kUpdatePath, {{"status", 200}, {"body", Answer({ComponentJson(1, "store")})}}));

  const auto manifest = RequestClientUpdateInfo(config_);

  ASSERT_TRUE(manifest);
  EXPECT_EQ(config_.error_code, 0);
  const json requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string raw = requests[0]["body"];
  const json body = json::parse(raw);
  EXPECT_EQ(raw, body.dump());  // compact, keys in alphabetical order
  // No Content-Type at all, not even an empty one: the request leaves it out.
  EXPECT_EQ(Header(requests[0], "Content-Type"), std::nullopt);
  // Content-Length is the byte length of the exact text sent.
  EXPECT_EQ(Header(requests[0], "Content-Length"), std::to_string(raw.size()));
  EXPECT_EQ(Header(requests[0], "Vor-Access-Businessid"), "pc_zon");

  std::vector<std::string> top;
  for (const auto& [key, value] : body.items()) top.push_back(key);
  // Exactly these five top-level keys, with env_info nested.
  EXPECT_EQ(top, (std::vector<std::string>{"env_info", "guid", "oem_type", "scene", "supply_channel"}));
  EXPECT_EQ(body["oem_type"], 0);
  EXPECT_EQ(body["scene"], 2);
  // 0x1'0000'0007 keeps only its low 32 bits, which is 7; the 2^32 bit is dropped.
  EXPECT_EQ(body["supply_channel"], 7);
  const json& env = body["env_info"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : env.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "architecture", "client_type", "cpu_core_number", "cpu_model", "cpu_vendor", "dovra",
                      "graphics_model", "graphics_vendor", "guid", "hyperv_state", "image_version",
                      "is_auto_pre_download", "is_open_market", "kivo_version", "locale", "login_openid",
                      "login_type", "main_version", "max_disk_size", "media_channel", "oem_type",
                      "physical_memory", "region", "system_version", "vantrel_version", "vt_state",
                      "zon_install_time", "zon_open_time"}));
  EXPECT_EQ(env["client_type"], 4);
  // The registry integer 77 is sent as the text "77".
  EXPECT_EQ(env["media_channel"], "77");
  EXPECT_EQ(env["main_version"], "5.0.1.2");
  EXPECT_EQ(env["kivo_version"], "2.3.4.5");
  EXPECT_EQ(env["vantrel_version"], "5.0.1.2");  // kind 1 shares the machine key
  EXPECT_EQ(env["image_version"], "1.0.0.0");
  EXPECT_EQ(env["is_auto_pre_download"], 0);
  // A store process anywhere on the machine counts, and another test's fake store may be
  // running at this moment: only the form is fixed here.
  EXPECT_TRUE(env["is_open_market"] == 0 || env["is_open_market"] == 1) << env["is_open_market"];
  EXPECT_EQ(env["zon_open_time"], 1700000000);
  EXPECT_EQ(env["zon_install_time"], 0);  // no install path registered
  EXPECT_EQ(env["system_version"], "10.0.22631");
  EXPECT_EQ(env["vt_state"], base::ClientInfoVtState());
  EXPECT_EQ(env["login_openid"], "");
  EXPECT_EQ(env["oem_type"], 0);
  EXPECT_TRUE(env["max_disk_size"].is_number_unsigned());
  EXPECT_EQ(env["guid"], body["guid"]);
  // The guid appears twice, at the top and in env_info, and both are the reporting client's device
  // id.
  EXPECT_EQ(body["guid"], brevox::BrevoxClient::BrevoxDeviceId());
}

TEST_F(ClientUpdateRequestTest, AGoodAnswerBecomesTheManifest) {
  json answer = Answer({ComponentJson(1, "store"), ComponentJson(2, "engine")});
  // A floating zero counts as code zero, while text "0" is rejected (see the bad answers).
  answer["code"] = 0.0;  // any numeric zero
  // 5000000000 is above 2^32, so a size that needs 64 bits must come through unchanged.
  answer["data"]["components"][1]["size"] = 5000000000ULL;
  ASSERT_TRUE(tb().SetAnswer(kUpdatePath, {{"status", 200}, {"body", answer}}));

  const auto manifest = RequestClientUpdateInfo(config_);

  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, "9.1.0.3");
  EXPECT_EQ(manifest->exp_id, "exp-7");
  ASSERT_EQ(manifest->components.size(), 2u);
  // The fields come from ComponentJson in the order size, type, name, url, md5 and version.
  EXPECT_EQ(manifest->components[0],
            (task::Component{1234, task::ComponentType::kStore, "store", "http://127.0.0.1/store.7z", "ABCDEF0123", "1.2.3"}));
  EXPECT_EQ(manifest->components[1].size, 5000000000ULL);
  EXPECT_EQ(manifest->components[1].type, task::ComponentType::kEngine);
}

// One unusable answer. logged separates failures found while reading the data, which log a
// parse-fail line, from answers rejected earlier by the envelope checks on code, top level and
// empty components, which log nothing.
struct BadAnswerCase {
  const char* name;
  json answer;     // the configured answer body (null: use `fault`)
  json fault;
  bool logged;     // a "json parse fail" line
};

// Takes the answer by value, so the shared good answer stays intact for the other cases.
json Without(json answer, const std::string& key) {
  answer["data"]["components"][0].erase(key);
  return answer;
}

// Builds a fresh one-component answer and overwrites a single field, leaving every other field
// valid so that only that field can cause the rejection.
json WithComponentValue(const std::string& key, json value) {
  json answer = Answer({ComponentJson(1, "store")});
  answer["data"]["components"][0][key] = std::move(value);
  return answer;
}

TEST_F(ClientUpdateRequestTest, EveryUnusableAnswerEndsInErrorSixWithNothingUsed) {
  const json good = Answer({ComponentJson(1, "store")});
  json no_data = good;
  no_data.erase("data");
  json no_version = good;
  no_version["data"].erase("version");
  json exp_id_number = good;
  exp_id_number["data"]["exp_id"] = 5;
  json components_object = good;
  components_object["data"]["components"] = json::object();
  // The same archive listed twice would be taken once and its second entry never
  // fetched nor checked; names differing in case only name one Windows file.
  const json twice = Answer({ComponentJson(1, "store"), ComponentJson(2, "engine"), ComponentJson(1, "store")});
  const json twice_by_case = Answer({ComponentJson(1, "Store"), ComponentJson(2, "store")});
  // Sent as text: a value this deep cannot even be printed by the JSON library.
  const std::string deep = R"({"code":0,"data":{"version":"1","components":[{"size":1234,"type":1,"name":"store",)"
                           R"("url":"http://127.0.0.1/store.7z","md5":"ABCDEF0123","version":"1.2.3","extra":)" +
                           std::string(100000, '[') + std::string(100000, ']') + "}]}}";
  const BadAnswerCase cases[] = {
      {"a component listed twice", twice, nullptr, true},
      {"a component listed twice, in another case", twice_by_case, nullptr, true},
      {"nested 100000 levels deep", deep, nullptr, true},
      {"not JSON", nullptr, {{"bad_json", true}}, true},
      {"huge non-JSON body", nullptr, {{"huge_body_bytes", 4 << 20}}, true},
      {"code missing", {{"data", good["data"]}}, nullptr, false},
      {"code not zero", {{"code", 1}, {"data", good["data"]}}, nullptr, false},
      {"code as text", {{"code", "0"}, {"data", good["data"]}}, nullptr, false},
      {"top level not an object", json::array({1, 2}), nullptr, false},
      {"components empty", Answer(json::array()), nullptr, false},
      {"data missing", no_data, nullptr, true},
      {"version missing", no_version, nullptr, true},
      {"exp_id not text", exp_id_number, nullptr, true},
      {"components not a list", components_object, nullptr, true},
      {"component without md5", Without(good, "md5"), nullptr, true},
      {"component without url", Without(good, "url"), nullptr, true},
      {"size as text", WithComponentValue("size", "1234"), nullptr, true},
      {"negative size", WithComponentValue("size", -1), nullptr, true},
      {"fractional size", WithComponentValue("size", 12.5), nullptr, true},
      {"type as text", WithComponentValue("type", "1"), nullptr, true},
      {"version as number", WithComponentValue("version", 3), nullptr, true},
      {"name climbing out", WithComponentValue("name", "../x"), nullptr, true},
      {"name with a folder", WithComponentValue("name", "a/b"), nullptr, true},
      {"name with a backslash", WithComponentValue("name", "a\\b"), nullptr, true},
      {"name dot dot", WithComponentValue("name", ".."), nullptr, true},
      {"name dot", WithComponentValue("name", "."), nullptr, true},
      {"empty name", WithComponentValue("name", ""), nullptr, true},
      {"name with a control character", WithComponentValue("name", "a\x01"), nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no answer, no fault and no recorded requests.
    ASSERT_TRUE(tb().Reset());
    if (!c.answer.is_null()) {
      // The deep case is held as a string and sent verbatim; every other answer is dumped to text.
      const std::string body = c.answer.is_string() ? c.answer.get<std::string>() : c.answer.dump();
      ASSERT_TRUE(tb().SetAnswer(kUpdatePath, {{"status", 200}, {"body", body}}));
    }
    if (!c.fault.is_null()) {
      ASSERT_TRUE(tb().SetFault(kUpdatePath, c.fault));
    }
    // A fresh config for each case, so error codes from earlier cases cannot carry over.
    config::GlobalConfig config;

    const auto manifest = RequestClientUpdateInfo(config);

    EXPECT_FALSE(manifest);
    EXPECT_EQ(config.error_code, task::kErrorResponse);
    EXPECT_EQ(Requests().size(), 1u);  // a 200 with a body is not retried
    const auto lines = LogLines();
    // Exactly one parse-fail line for data-level failures, and none for envelope failures.
    EXPECT_EQ(CountLines(lines, "[RequestClientUpdateInfo]: json parse fail, "), c.logged ? 1u : 0u);
  }
}

TEST_F(ClientUpdateRequestTest, FailedAttemptsAreRetriedUntilOneIsUsable) {
  ASSERT_TRUE(tb().SetAnswer(kUpdatePath, {{"status", 200}, {"body", Answer({ComponentJson(1, "store")})}}));
  // The four faulty attempts are used up before the configured answer is served, so the fifth
  // attempt is usable.
  ASSERT_TRUE(tb().SetFault(kUpdatePath, {{"status", 502}, {"times", 2}}));
  ASSERT_TRUE(tb().SetFault(kUpdatePath, {{"empty_body", true}, {"times", 2}}));

  const auto manifest = RequestClientUpdateInfo(config_);

  ASSERT_TRUE(manifest);
  EXPECT_EQ(config_.error_code, 0);
  // 2 + 2 faulty attempts plus the usable one make 5 requests.
  EXPECT_EQ(Requests().size(), 5u);
  const auto lines = LogLines();
  EXPECT_EQ(CountLines(lines, "[PostWithRetry]: retry update api, http code: 502 error code: 0"), 2u);
  // Together with the two 502 lines, this makes five retry lines, one per request.
  EXPECT_EQ(CountLines(lines, "[PostWithRetry]: retry update api, http code: 200 error code: 0"), 3u);
  // Since a libcurl attempt succeeded, no libcurl failure is logged and WinHTTP is never tried.
  EXPECT_EQ(CountLines(lines, "curl post error"), 0u);
}

// sub_codes holds the libcurl status, the libcurl error, the WinHTTP status and the WinHTTP error,
// in that order. Fifteen libcurl attempts plus one WinHTTP post make 16 requests; a redirect makes
// 17, because WinHTTP follows the 302 with one more request.
TEST_F(ClientUpdateRequestTest, FifteenFailedAttemptsFallBackToWinHttpOnce) {
  const struct {
    const char* name;
    json fault;
    bool winhttp_ok;
    std::array<int, 4> sub_codes;
    std::size_t requests;
  } cases[] = {
      {"empty body every time", {{"empty_body", true}}, false, {200, 0, 200, 0}, 16},
      {"server error every time", {{"status", 503}}, false, {503, 0, 503, 0}, 16},
      {"only the libcurl attempts fail", {{"status", 503}, {"times", 15}}, true, {503, 0, 0, 0}, 16},
      // libcurl returns the 302 as it is (no body); WinHTTP follows it to a path that
      // has no answer.
      {"redirect every time", {{"redirect", "/nowhere"}}, false, {302, 0, 404, 0}, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tb().Reset());
    ASSERT_TRUE(tb().SetAnswer(kUpdatePath, {{"status", 200}, {"body", Answer({ComponentJson(1, "store")})}}));
    ASSERT_TRUE(tb().SetFault(kUpdatePath, c.fault));
    config::GlobalConfig config;

    const auto manifest = RequestClientUpdateInfo(config);

    EXPECT_EQ(manifest.has_value(), c.winhttp_ok);
    // A fallback that worked leaves the run without an error.
    EXPECT_EQ(config.error_code, c.winhttp_ok ? 0 : task::kErrorRequest);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(config.sub_codes[i], c.sub_codes[i]) << "sub-code " << i;
    const json requests = Requests();
    ASSERT_EQ(requests.size(), c.requests);
    // Request 15 is the WinHTTP fallback; it carries its own User-Agent.
    EXPECT_EQ(Header(requests[15], "User-Agent"), "vantrel_install");
    const auto content_type = Header(requests[15], "Content-Type");
    // WinHTTP may send an empty Content-Type, where libcurl sends none.
    EXPECT_TRUE(!content_type || content_type->empty()) << *content_type;
    // The fallback resends the same body that the first attempt sent.
    EXPECT_EQ(requests[15]["body"], requests[0]["body"]);
    const auto lines = LogLines();
    // One retry line for each of the 15 libcurl attempts.
    EXPECT_EQ(CountLines(lines, "[PostWithRetry]: retry update api"), 15u);
    EXPECT_EQ(CountLines(lines, fmt::format("[RequestClientUpdateInfo]: curl post error, httpcode {}, errorcode 0",
                                            c.sub_codes[0])),
              1u);
    EXPECT_EQ(CountLines(lines, "[RequestClientUpdateInfo]: winhttp post error"), c.winhttp_ok ? 0u : 1u);
  }
}

// Pointing the production backend at a dead address makes every attempt fail to connect.
TEST_F(ClientUpdateRequestTest, BackendDownGivesErrorOneWithTheTransportCodes) {
  ::setenv("VANTREL_BACKEND_URL", support::DeadUrl().c_str(), 1);

  EXPECT_FALSE(RequestClientUpdateInfo(config_));

  EXPECT_EQ(config_.error_code, task::kErrorRequest);
  EXPECT_EQ(config_.sub_codes[0], 0);
  EXPECT_EQ(config_.sub_codes[1], 7);       // could not connect (libcurl)
  EXPECT_EQ(config_.sub_codes[2], 404);     // no status line
  EXPECT_EQ(config_.sub_codes[3], 12029);   // cannot connect (WinHTTP)
  const auto lines = LogLines();
  EXPECT_EQ(CountLines(lines, "retry update api, http code: 0 error code: 7"), 15u);
  EXPECT_EQ(CountLines(lines, "winhttp post error, httpcode 404, errorcode 12029"), 1u);
}

// A backend that accepts and never answers: every attempt times out, the retries and the
// WinHTTP fallback all run, and the request ends with error 1 instead of waiting for good.
TEST_F(ClientUpdateRequestTest, StalledBackendRunsTheRetriesAndTheFallbackToErrorOne) {
  // The time scale shortens every timeout, so the 15 attempts and the fallback fit within the
  // bound below.
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0.05");
  support::StalledPeer peer(support::StalledPeer::Mode::kSilent);
  ::setenv("VANTREL_BACKEND_URL", peer.Url("").c_str(), 1);
  const auto started = std::chrono::steady_clock::now();

  EXPECT_FALSE(RequestClientUpdateInfo(config_));

  // The request must give up within 150 seconds and not wait for an answer forever.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(150));
  EXPECT_EQ(config_.error_code, task::kErrorRequest);
  EXPECT_EQ(config_.sub_codes[0], 0);
  EXPECT_EQ(config_.sub_codes[1], 28);     // timed out (libcurl)
  EXPECT_EQ(config_.sub_codes[2], 404);    // no status line
  EXPECT_EQ(config_.sub_codes[3], 12002);  // timed out (WinHTTP)
  EXPECT_EQ(peer.connections(), kClientUpdateAttempts + 3);
  const auto lines = LogLines();
  EXPECT_EQ(CountLines(lines, "retry update api, http code: 0 error code: 28"), 15u);
  EXPECT_EQ(CountLines(lines, "winhttp post error, httpcode 404, errorcode 12002"), 1u);
}

TEST_F(ClientUpdateRequestTest, DebugSwitchSendsTheRequestToTheTestBackend) {
  ASSERT_TRUE(tb().SetAnswer(kUpdatePath, {{"status", 200}, {"body", Answer({ComponentJson(1, "store")})}}));
  ::setenv("VANTREL_TEST_BACKEND_URL", tb().Url("").c_str(), 1);
  ::setenv("VANTREL_BACKEND_URL", support::DeadUrl().c_str(), 1);
  // With api_debug_mode set, the request goes to the test backend; since the production URL is
  // dead, success proves that the switch was taken.
  base::RegWriteInteger(base::Hive::LocalMachine, MachineKey(), "api_debug_mode", 1);

  EXPECT_TRUE(RequestClientUpdateInfo(config_));
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(ClientUpdateRequestTest, BodyThatCannotBeSerialisedIsErrorOneHundredFourAndNothingIsSent) {
  // Text that is not UTF-8 cannot go into JSON.
  base::RegWriteText(base::Hive::LocalMachine, MachineKey(), "Version", "bad\xFF");

  EXPECT_FALSE(RequestClientUpdateInfo(config_));

  // Serialisation fails before any transport is started, so no request is recorded.
  EXPECT_EQ(config_.error_code, task::kErrorSerialize);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(CountLines(LogLines(), "[RequestClientUpdateInfo]: post data json dump fail, message: "), 1u);
}

}  // namespace
}  // namespace tool
