/*
 * Builds and serializes install-state records. MakeInstallStateRecord fills a record from a task
 * update. InstallStateRecordJson turns a record into the JSON that the publisher sends and stores.
 * MapStoredState rewrites the status for the table. One update therefore gives a sent record and,
 * for a status it maps, a stored copy with a coarser status.
 */
#include "impl/install_state_record.h"

#include <array>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

namespace impl {
namespace {

using base::IpcJson;

template <typename T>
void PutOptional(IpcJson& json, const char* key, const std::optional<T>& value) {
  // An unset optional adds no key at all rather than a null value.
  if (value) json[key] = *value;
}

bool OneOf(std::string_view status, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (status == name) return true;
  }
  return false;
}

}  // namespace

IpcJson InstallStateRecordJson(const InstallStateRecord& record) {
  IpcJson json = IpcJson::object();
  json["pkgname"] = record.pkgname;
  json["actualPkgname"] = record.actual_pkgname;
  json["percent"] = record.percent;
  json["status"] = record.status;
  json["completedLength"] = record.completed_length;
  json["totalLength"] = record.total_length;
  json["downloadSpeed"] = record.download_speed;
  // engine_progress is written always, even when false.
  json["engineProgress"] = record.engine_progress;
  PutOptional(json, "engine_name", record.engine_name);
  PutOptional(json, "gameType", record.game_type);
  PutOptional(json, "installing_market", record.installing_market);
  PutOptional(json, "last_modify_utc_ms", record.last_modify_utc_ms);
  PutOptional(json, "source", record.source);
  PutOptional(json, "code", record.code);
  PutOptional(json, "notify_source", record.notify_source);
  PutOptional(json, "recommend_id", record.recommend_id);
  // The nested progress keys use snake_case, unlike the camelCase top-level keys above.
  if (record.progress_info) {
    const InstallProgressInfo& info = *record.progress_info;
    IpcJson progress = IpcJson::object();
    progress["percent"] = info.percent;
    progress["completed_length"] = info.completed_length;
    progress["total_length"] = info.total_length;
    progress["download_speed"] = info.download_speed;
    json["progress_info"] = std::move(progress);
  }
  PutOptional(json, "first_launch", record.first_launch);
  if (record.applet_report_info) {
    const AppletReportInfo& info = *record.applet_report_info;
    IpcJson applet = IpcJson::object();
    PutOptional(applet, "from_source", info.from_source);
    PutOptional(applet, "zcgamead_id", info.zcgamead_id);
    PutOptional(applet, "zcgamead_pos_id", info.zcgamead_pos_id);
    PutOptional(applet, "zcgamead_scene_id", info.zcgamead_scene_id);
    PutOptional(applet, "zcgamead_card_id", info.zcgamead_card_id);
    PutOptional(applet, "is_zcgamead", info.is_zcgamead);
    PutOptional(applet, "appname", info.appname);
    json["applet_report_info"] = std::move(applet);
  }
  return json;
}

InstallStateRecord MakeInstallStateRecord(const task::InstallStateUpdate& update) {
  InstallStateRecord record;
  // Example: a download_only update with sdk_product "x" gives "com.pczonsdk.install.x"; otherwise
  // app_id is used as given.
  record.pkgname = update.download_only ? fmt::format("com.pczonsdk.install.{}", update.sdk_product) : update.app_id;
  // A progress of exactly 0 leaves percent as an empty string, while 42.5 becomes "42.500000".
  if (update.progress != 0) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%f", static_cast<double>(update.progress));
    record.percent = text.data();
  }
  record.status = update.state;
  record.completed_length = update.completed;
  record.total_length = update.total;
  record.game_type = 0;
  record.installing_market = true;
  record.source = update.sdk_product;
  record.notify_source = 2;
  record.recommend_id = update.rid;
  return record;
}

std::optional<InstallStateRecord> MapStoredState(const InstallStateRecord& record) {
  InstallStateRecord stored = record;
  // Matching is exact and case-sensitive, so "installed" is not stored. Example: "complete" is
  // stored as "paused", while the sent record keeps "complete".
  if (OneOf(record.status, {"Installed", "paused"})) return stored;
  if (OneOf(record.status, {"NeedUpdate", "BeginLaunch", "CompleteLaunch", "LaunchError"})) {
    stored.status = "Installed";
    return stored;
  }
  if (OneOf(record.status, {"BeginInstall", "InstallError", "Installing", "BeginUninstall", "UnInstalling",
                            "UnInstallError", "active", "error", "complete"})) {
    stored.status = "paused";
    return stored;
  }
  // Any status not in the three lists, an empty one included, is sent but never stored.
  return std::nullopt;
}

}  // namespace impl
