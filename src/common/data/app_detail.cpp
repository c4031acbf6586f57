/*
 * Fetches an app's display details from the backend and caches them in two layers. A process-wide
 * map under a mutex answers repeat lookups in the same run. Configs.db keeps the last record
 * across runs and is used only when the backend answers but the answer lacks the app.
 * AppDetailFromJson and ToJson convert a record to and from JSON, both for the backend's answer
 * and for the stored row.
 */
#include "common/data/app_detail.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "common/base/log.h"
#include "common/data/config_table.h"
#include "common/net/backend_paths.h"
#include "common/net/backend_url.h"
#include "common/net/curl_transfer.h"
#include "platform/json_read.h"

namespace fetcher {

namespace {

using nlohmann::json;

// The mutex guards every access to details; the map is reached only through Details().
struct DetailMap {
  std::mutex mutex;
  std::map<std::string, AppDetail> details;
};

DetailMap& Details() {
  // A function-local static, so it is created on the first use and shared by all threads.
  static DetailMap map;
  return map;
}

std::optional<AppDetail> FindInMap(const std::string& package) {
  DetailMap& map = Details();
  std::lock_guard lock(map.mutex);
  const auto found = map.details.find(package);
  if (found == map.details.end()) return std::nullopt;
  // Returns a copy, so the caller holds no reference into the map after the lock is released.
  return found->second;
}

// The first record of a package stays: entries are never refreshed.
AppDetail KeepInMap(const std::string& package, const AppDetail& detail) {
  DetailMap& map = Details();
  std::lock_guard lock(map.mutex);
  // try_emplace leaves an existing entry alone, so when two threads fetch the same package at
  // once, both get the record that was inserted first.
  return map.details.try_emplace(package, detail).first->second;
}

// The app's record in an answer body, if it holds one.
std::optional<AppDetail> RecordInAnswer(const std::string& body, const std::string& package) {
  // The expected shape is {"data":{"apps":{"<package>":{...}}}}; each level that is missing or not
  // an object gives nullopt.
  const json answer = platform::ParseJsonOrDiscarded(body);
  if (!answer.is_object()) return std::nullopt;
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return std::nullopt;
  const auto apps = data->find("apps");
  if (apps == data->end() || !apps->is_object()) return std::nullopt;
  const auto app = apps->find(package);
  if (app == apps->end()) return std::nullopt;
  return AppDetailFromJson(*app);
}

}  // namespace

// For the package "abc" this gives "vantrel.abc.fetcher.cache.app_detail".
std::string AppDetailKey(const std::string& package) { return fmt::format("vantrel.{}.fetcher.cache.app_detail", package); }

json ToJson(const AppDetail& detail) {
  json value = {{"pkg_name", detail.pkg_name},
                {"app_name", detail.app_name},
                {"icon", detail.icon},
                {"downloader_icon", detail.downloader_icon},
                {"game_type", detail.game_type}};
  // developer is omitted, not written as null, when absent; AppDetailFromJson reads both cases
  // back as nullopt.
  if (detail.developer) value["developer"] = *detail.developer;
  return value;
}

std::optional<AppDetail> AppDetailFromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  try {
    AppDetail detail;
    // at() throws on a missing member and get<std::string>() throws on a non-string; both are
    // caught below and give nullopt.
    detail.pkg_name = value.at("pkg_name").get<std::string>();
    detail.app_name = value.at("app_name").get<std::string>();
    detail.icon = value.at("icon").get<std::string>();
    detail.downloader_icon = value.at("downloader_icon").get<std::string>();
    const json& game_type = value.at("game_type");
    if (!game_type.is_number_integer()) return std::nullopt;
    // Unsigned and signed JSON integers are checked separately: an unsigned 3000000000 is above
    // INT32_MAX and rejected, while a signed -5 passes.
    if (game_type.is_number_unsigned() ? game_type.get<std::uint64_t>() > INT32_MAX
                                       : (game_type.get<std::int64_t>() < INT32_MIN ||
                                          game_type.get<std::int64_t>() > INT32_MAX)) {
      return std::nullopt;
    }
    detail.game_type = static_cast<std::int32_t>(game_type.get<std::int64_t>());
    const auto developer = value.find("developer");
    if (developer != value.end() && !developer->is_null()) detail.developer = developer->get<std::string>();
    // Only a complete parse sets found; the default AppDetail returned on failures has found
    // false.
    detail.found = true;
    return detail;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

AppDetail FetchAppDetail(const std::string& package, const EnvInfoBuilder& env_info) {
  // A map hit returns before env_info is called, so the client information is built only when a
  // request goes out.
  if (auto known = FindInMap(package)) return *known;

  std::string body;
  try {
    // dump() throws on strings that are not valid UTF-8; that case returns the empty detail
    // without a request.
    body = json{{"env_info", env_info ? env_info() : json::object()}, {"pkg_name", package}}.dump();
  } catch (const json::exception& e) {
    LOG("app detail body not serialisable: {}", e.what());
    return {};
  }
  // The app details live on the production host whatever the debug switch says.
  const net::HttpResponse response =
      net::PostJson(net::MakeBackendUrlPair(net::kAppDetailPath).production, body);
  if (!net::IsUsableAnswer(response)) {
    LOG("app detail request fail, error_code: {}, http_code: {}", response.error_code, response.http_code);
    // A failed exchange returns the empty detail without reading the map or the stored row.
    return {};
  }

  // Opened without a device id, so the record is stored unencrypted in the value column.
  config_table::ConfigTable table(config_table::DatabasePath(config_table::kConfigsFile));
  const std::string key = AppDetailKey(package);
  if (const auto record = RecordInAnswer(response.body, package)) {
    // The Set result is not checked; the record goes into the map even when the database could not
    // be written.
    table.Set({key, ToJson(*record).dump(), false, {}});
    return KeepInMap(package, *record);
  }
  const auto row = table.Get(key);
  // A record from the stored row is returned but not put into the map, so the next call in this
  // run asks the backend again.
  if (!row) return {};
  // A row that is no longer a record counts as none.
  return AppDetailFromJson(platform::ParseJsonOrDiscarded(row->value)).value_or(AppDetail{});
}

}  // namespace fetcher
