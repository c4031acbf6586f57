/*
 * Builds a backend "recall" request, posts it and walks the JSON answer down
 * queue[0].items[0].fieldS. The messenger group settings are then read through that path, with
 * defaults that come from settings. FetchZonRecall serializes the request and posts it with curl
 * to the chosen backend URL. It hands the answer body to ReadRecallAnswer, whose Step and First
 * helpers move a single pointer through the tree and turn a missing member into the shared kNull.
 * FetchTikoGroupCfg starts from DefaultTikoGroupCfg and overwrites its fields one at a time as
 * they are read, so an exception part way keeps the rest at their defaults.
 */
#include "common/data/zon_recall.h"

#include <fmt/format.h>

#include "common/base/ipc_packet.h"
#include "common/base/log.h"
#include "common/net/backend_paths.h"
#include "common/net/backend_url.h"
#include "common/net/curl_transfer.h"
#include "platform/json_read.h"
#include "platform/settings.h"

namespace fetcher {

namespace {

using nlohmann::json;

// Step and First point here when a member or element is missing. The walk goes on by pointer
// without copying, and every later step sees null.
const json kNull;

// One step along the path: a missing member ends at null, a value of the wrong kind fails.
bool Step(const json*& at, const char* key, std::string* error) {
  // Once the walk has reached null, every further step keeps it null. For example, an answer
  // without "queue" ends with field_s null and ok true.
  if (at->is_null()) return true;
  if (!at->is_object()) {
    *error = fmt::format("\"{}\" is looked up in a {}", key, at->type_name());
    return false;
  }
  const auto found = at->find(key);
  at = found == at->end() ? &kNull : &*found;
  return true;
}

bool First(const json*& at, const char* name, std::string* error) {
  if (at->is_null()) return true;
  if (!at->is_array()) {
    *error = fmt::format("\"{}\" is a {}, not an array", name, at->type_name());
    return false;
  }
  // An empty array also ends at null rather than failing.
  at = at->empty() ? &kNull : &at->front();
  return true;
}

}  // namespace

RecallResult ReadRecallAnswer(const std::string& body, std::string* error) {
  RecallResult result;
  json answer;
  try {
    answer = platform::ParseJson(body);
  } catch (const json::exception& e) {
    *error = e.what();
    return result;
  }
  const json* at = &answer;
  if (!Step(at, "queue", error) || !First(at, "queue", error) || !Step(at, "items", error) ||
      !First(at, "items", error) || !Step(at, "fieldS", error)) {
    return result;
  }
  // This copies whatever was reached, which is kNull when any member along the path was missing.
  result.field_s = *at;
  result.ok = true;
  return result;
}

RecallResult FetchZonRecall(const std::string& cmd, const std::string& bid, const json& list_s,
                            const net::StopFlag* stop) {
  std::string body;
  try {
    // dump throws a json::exception when a string in bid, cmd or list_s is not valid UTF-8, so the
    // request is abandoned before anything is sent.
    body = json{{"condition", {{"bid", bid}, {"listS", list_s}}},
                {"reqHead", {{"cmd", cmd}, {"requestId", base::NewGuidText()}}}}
               .dump();
  } catch (const json::exception& e) {
    LOG("json parse fail, message: {}", e.what());
    return {};
  }
  // Content-Length is the byte size of the dumped body that is posted.
  const std::vector<std::string> headers{"Content-Type: application/json",
                                         fmt::format("Content-Length: {}", body.size()),
                                         fmt::format("Vor-Access-Businessid: {}", bid)};
  const net::HttpResponse response =
      net::CurlPost(net::ChooseUrl(net::MakeBackendUrlPair(net::kRecallPath)), headers, body, stop);
  if (!net::IsUsableAnswer(response)) {
    LOG("curl request fail, error_code: {}, http_code: {}", response.error_code, response.http_code);
    return {};
  }
  std::string error;
  RecallResult result = ReadRecallAnswer(response.body, &error);
  if (!result.ok) LOG("json parse fail, message: {}", error);
  return result;
}

TikoGroupCfg DefaultTikoGroupCfg() {
  return {platform::Setting(platform::SettingId::FeedbackGroupNumber),
          platform::Setting(platform::SettingId::FeedbackGroupLink)};
}

TikoGroupCfg FetchTikoGroupCfg(const std::string& scene, const net::StopFlag* stop) {
  TikoGroupCfg cfg = DefaultTikoGroupCfg();
  // Each condition is an object whose "repStr" holds an array of one string.
  const json list_s = {{"scene", {{"repStr", {scene.empty() ? "unkown" : scene}}}},
                       {"error_code", {{"repStr", {"0"}}}}};
  const RecallResult recall = FetchZonRecall("RecallBbsFeedbackCfg", "zonpcclient", list_s, stop);
  if (!recall.ok) return cfg;
  try {
    // A null fieldS, from a path that was missing in the answer, also ends here and keeps both
    // defaults.
    if (!recall.field_s.is_object()) throw std::runtime_error("fieldS is not an object");
    // "content" holds JSON as text, so it is parsed a second time, and its element 0 carries the
    // settings.
    const json content = platform::ParseJson(recall.field_s.at("content").get<std::string>());
    const json& item = content.at(0);
    const json& number = item.at("tiko_number");
    if (!number.is_number_integer()) throw std::runtime_error("\"tiko_number\" is not an integer");
    // Signed and unsigned values are read separately, so numbers above the int64 range still print
    // exactly. Because the number is stored before the link is read, a missing link leaves the new
    // number paired with the default link.
    cfg.tiko_number = number.is_number_unsigned() ? std::to_string(number.get<std::uint64_t>())
                                                  : std::to_string(number.get<std::int64_t>());
    cfg.tiko_group_link = item.at("tiko_group_link").get<std::string>();
  } catch (const std::exception& e) {
    LOG("FetchTikoGroupCfg json parse error, {}", e.what());
  }
  return cfg;
}

}  // namespace fetcher
