#pragma once
// Name, icons and kind of the app being installed, from the backend, kept for the run in
// a process-wide map and across runs in "Configs.db".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace fetcher {

struct AppDetail {
  std::string pkg_name;
  std::string app_name;
  std::string icon;
  std::string downloader_icon;
  std::int32_t game_type = 0;
  std::optional<std::string> developer;
  bool found = false;

  bool operator==(const AppDetail&) const = default;
};

// "vantrel.<package>.fetcher.cache.app_detail"
std::string AppDetailKey(const std::string& package);

// The record's JSON: pkg_name, app_name, icon, downloader_icon, game_type and, when
// present, developer.
nlohmann::json ToJson(const AppDetail& detail);
// nullopt when a member is missing or of the wrong type.
std::optional<AppDetail> AppDetailFromJson(const nlohmann::json& value);

// The client information "env_info", built only when a request is sent.
using EnvInfoBuilder = std::function<nlohmann::json()>;

// A package seen earlier in this run comes from the map without a request. Otherwise the
// backend (always its production host) is asked: an answer holding the app is stored in
// "Configs.db" and the map; an answer without it falls back to the stored row. A failed
// exchange gives found false without looking at either cache.
AppDetail FetchAppDetail(const std::string& package, const EnvInfoBuilder& env_info);

}  // namespace fetcher
