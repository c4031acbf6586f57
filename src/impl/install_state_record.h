#pragma once
// The install-state record the installer publishes to the app SDK and mirrors into the
// install-state table for the store, and the status the table keeps for each state.

#include <cstdint>
#include <optional>
#include <string>

#include "common/base/ipc_packet.h"
#include "task/task_seams.h"

namespace impl {

struct InstallProgressInfo {
  double percent = 0;
  std::uint64_t completed_length = 0;
  std::uint64_t total_length = 0;
  std::uint64_t download_speed = 0;
  bool operator==(const InstallProgressInfo&) const = default;
};

struct AppletReportInfo {
  std::optional<std::string> from_source;
  std::optional<std::string> zcgamead_id;
  std::optional<std::string> zcgamead_pos_id;
  std::optional<std::string> zcgamead_scene_id;
  std::optional<std::string> zcgamead_card_id;
  std::optional<int> is_zcgamead;
  std::optional<std::string> appname;
  bool operator==(const AppletReportInfo&) const = default;
};

struct InstallStateRecord {
  std::string pkgname;
  std::string actual_pkgname;
  std::string percent;
  std::string status;
  std::string completed_length;
  std::string total_length;
  std::string download_speed;
  bool engine_progress = false;
  std::optional<std::string> engine_name;
  std::optional<int> game_type;
  std::optional<bool> installing_market;
  std::optional<std::uint64_t> last_modify_utc_ms;
  std::optional<std::string> source;
  std::optional<int> code;
  std::optional<int> notify_source;
  std::optional<std::string> recommend_id;
  std::optional<InstallProgressInfo> progress_info;
  std::optional<bool> first_launch;
  std::optional<AppletReportInfo> applet_report_info;
  bool operator==(const InstallStateRecord&) const = default;
};

// The JSON object, keys in the record's order, optional keys only when set.
base::IpcJson InstallStateRecordJson(const InstallStateRecord& record);

// The record of one state change of the task: package name (the SDK's install package
// for a download-only run), percent printed with "%f" unless 0, the byte counts as given.
InstallStateRecord MakeInstallStateRecord(const task::InstallStateUpdate& update);

// The record as the install-state table keeps it: "Installed" and "paused" stay; the
// launch states and "NeedUpdate" become "Installed"; install, uninstall and download
// states become "paused"; anything else is not stored (nullopt).
std::optional<InstallStateRecord> MapStoredState(const InstallStateRecord& record);

}  // namespace impl
