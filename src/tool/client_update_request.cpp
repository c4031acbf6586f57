/*
 * Builds the component request body, posts it with retries and a WinHTTP fallback, and turns the
 * answer into a ClientUpdateInfo. Parsing goes from the root to "code", then "data", then each
 * component through ReadComponent, and any failure leaves the result absent rather than partial.
 * ClientUpdateDataJson writes the same keys ReadClientUpdateData reads, so a list it writes reads
 * back. Failures are reported through the config's error_code and sub_codes, which the caller
 * reads afterwards.
 */
#include "tool/client_update_request.h"

#include <chrono>

#include "common/base/log.h"
#include "common/net/backend_paths.h"
#include "common/net/backend_url.h"
#include "common/net/curl_transfer.h"
#include "common/net/win_http_helpers.h"
#include "platform/json_read.h"
#include "platform/text.h"
#include "platform/time_scale.h"
#include "task/error_codes.h"

namespace tool {

namespace {

using nlohmann::json;

// Throws a json exception when the key is missing or not a string; ReadClientUpdateData's catch
// turns it into the error text.
std::string RequiredString(const json& object, const char* key) { return object.at(key).get<std::string>(); }

task::Component ReadComponent(const json& item) {
  task::Component component;
  const json& size = item.at("size");
  // Signed and unsigned values both pass is_number_integer, so a signed one is also checked for
  // its sign: 5 is taken, while -1 and 5.0 are rejected.
  if (!size.is_number_integer() || (!size.is_number_unsigned() && size.get<std::int64_t>() < 0)) {
    throw std::runtime_error("component \"size\" is not a non-negative integer");
  }
  component.size = size.get<std::uint64_t>();
  const json& type = item.at("type");
  if (!type.is_number_integer()) throw std::runtime_error("component \"type\" is not an integer");
  const auto type_value = type.get<std::int64_t>();
  // Checked before the narrowing casts, so a value such as 2^40 is refused rather than wrapped
  // into another type.
  if (type_value < INT32_MIN || type_value > INT32_MAX) throw std::runtime_error("component \"type\" out of range");
  component.type = static_cast<task::ComponentType>(static_cast<int>(type_value));
  component.name = RequiredString(item, "name");
  if (!IsPlainFileName(component.name)) {
    throw std::runtime_error("component \"name\" is not a plain file name");
  }
  component.url = RequiredString(item, "url");
  component.md5 = RequiredString(item, "md5");
  component.version = RequiredString(item, "version");
  return component;
}

// Attempts until one gives a usable answer; the pause follows each failed attempt, the
// last one included.
net::HttpResponse PostWithRetry(const std::string& url, const std::string& body) {
  net::HttpResponse response;
  for (int attempt = 0; attempt < kClientUpdateAttempts; ++attempt) {
    response = net::PostJson(url, body);
    LOG("retry update api, http code: {} error code: {}", response.http_code, response.error_code);
    // Each attempt is logged, the successful one included; a usable answer stops the loop before
    // its pause.
    if (net::IsUsableAnswer(response)) break;
    platform::ScaledSleep(std::chrono::milliseconds(kClientUpdateRetryPauseMs));
  }
  return response;
}

}  // namespace

json ClientUpdateRequestBody(const ClientInfo& info, std::uint64_t channel_id) {
  json body = json::object();
  body["env_info"] = ToJson(info);
  body["guid"] = info.guid;
  body["oem_type"] = 0;
  body["scene"] = 2;
  body["supply_channel"] = static_cast<std::uint32_t>(channel_id);
  return body;
}

bool IsPlainFileName(const std::string& name) {
  // Only exactly "." and ".." are refused, so "..x" passes. Bytes from 0x80 up, as in UTF-8 text,
  // also pass because each byte is tested as an unsigned char.
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

ClientUpdateAnswer ParseClientUpdateAnswer(const std::string& body) {
  ClientUpdateAnswer answer;
  json root;
  try {
    root = platform::ParseJson(body);
  } catch (const json::exception& e) {
    answer.parse_error = e.what();
    return answer;
  }
  // A root that is not an object, or a "code" that is missing, not a number or not zero, leaves
  // parse_error empty, so no parse line is logged. "code" is compared as a double, so 0 and 0.0
  // both count as success.
  if (!root.is_object()) return answer;
  const auto code = root.find("code");
  if (code == root.end() || !code->is_number() || code->get<double>() != 0.0) return answer;
  const auto data = root.find("data");
  if (data == root.end()) {
    answer.parse_error = "\"data\" is missing";
    return answer;
  }
  answer.manifest = ReadClientUpdateData(*data, &answer.parse_error);
  return answer;
}

std::optional<task::ClientUpdateInfo> ReadClientUpdateData(const json& data, std::string* error) {
  try {
    task::ClientUpdateInfo manifest;
    manifest.version = RequiredString(data, "version");
    const auto exp_id = data.find("exp_id");
    // A null "exp_id" counts as absent; one that is not a string throws and fails the whole list.
    if (exp_id != data.end() && !exp_id->is_null()) manifest.exp_id = exp_id->get<std::string>();
    const json& components = data.at("components");
    if (!components.is_array()) throw std::runtime_error("\"components\" is not an array");
    for (const json& item : components) {
      task::Component component = ReadComponent(item);
      // Two entries of one name share one archive file: the second would be taken for the
      // first, never fetched nor checked. Such a list is not usable.
      for (const auto& earlier : manifest.components) {
        // Names are compared without regard to case, so "A.zip" after "a.zip" is refused; the
        // check is quadratic in the list length.
        if (platform::EqualsNoCase(earlier.name, component.name)) {
          throw std::runtime_error("component \"" + component.name + "\" is listed twice");
        }
      }
      manifest.components.push_back(std::move(component));
    }
    if (manifest.components.empty()) return std::nullopt;
    return manifest;
  } catch (const std::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
}

json ClientUpdateDataJson(const task::ClientUpdateInfo& info) {
  json components = json::array();
  for (const auto& c : info.components) {
    components.push_back({{"size", c.size},
                          {"type", static_cast<int>(c.type)},
                          {"name", c.name},
                          {"url", c.url},
                          {"md5", c.md5},
                          {"version", c.version}});
  }
  json data = {{"version", info.version}, {"components", std::move(components)}};
  // Left out when absent, which ReadClientUpdateData reads back as absent.
  if (info.exp_id) data["exp_id"] = *info.exp_id;
  return data;
}

std::optional<task::ClientUpdateInfo> RequestClientUpdateInfo(config::GlobalConfig& config) {
  std::string body;
  try {
    // The client information is rebuilt on every request; dump throws, for example, on a string
    // that is not valid UTF-8.
    body = ClientUpdateRequestBody(BuildClientInfo(), config.channel_id.value_or(0)).dump();
  } catch (const json::exception& e) {
    LOG("post data json dump fail, message: {}", e.what());
    config.error_code = task::kErrorSerialize;
    return std::nullopt;
  }

  const std::string url = net::ChooseUrl(net::MakeBackendUrlPair(net::kClientUpdatePath));
  net::HttpResponse response = PostWithRetry(url, body);
  if (!net::IsUsableAnswer(response)) {
    // Kept so that a WinHTTP success below can undo the request error set on the next line.
    const int previous = config.error_code;
    config.error_code = task::kErrorRequest;
    config.sub_codes[0] = response.http_code;
    config.sub_codes[1] = response.error_code;
    LOG("curl post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
    // A single WinHTTP attempt with no retry; its status and transport error go into sub-codes 2
    // and 3 only when it fails as well.
    response = net::WinHttpPost(url, body, "");
    if (!net::IsUsableAnswer(response)) {
      config.sub_codes[2] = response.http_code;
      config.sub_codes[3] = response.error_code;
      LOG("winhttp post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
      return std::nullopt;
    }
    // The fallback worked: the run has not failed (the first two sub-codes keep the
    // libcurl failure for diagnosis).
    config.error_code = previous;
  }

  ClientUpdateAnswer answer = ParseClientUpdateAnswer(response.body);
  if (!answer.manifest) {
    // An unusable answer overrides whatever error_code the transport steps left.
    config.error_code = task::kErrorResponse;
    if (!answer.parse_error.empty()) LOG("json parse fail, {}", answer.parse_error);
    return std::nullopt;
  }
  return std::move(answer.manifest);
}

std::optional<task::ClientUpdateInfo> RequestClientUpdateInfo() {
  return RequestClientUpdateInfo(config::GlobalConfig::Get());
}

}  // namespace tool
