#pragma once
// The driver side of the task: what a driver receives from the task and from peers.

#include <cstdint>
#include <optional>
#include <string>

#include "impl/install_notice.h"

namespace impl {

// A pause, resume or stop request from the window or a peer.
struct InstallCtrl {
  static constexpr int kResume = 0;
  static constexpr int kPause = 1;
  static constexpr int kStop = 2;

  int code = 0;
  std::optional<std::string> app_id;
  std::optional<std::string> source;
};

// The state of the app the store downloads after the engine.
struct AppInstallState {
  std::string app_id;
  std::string state;
  std::string progress;  // a fraction from 0 to 1, as text
  std::string completed_size;
  std::string total_size;
  std::string download_speed;
  bool is_installing_engine = false;
  std::optional<int> app_type;
  std::optional<std::string> engine_name;
};

class IInstallNotify {
 public:
  virtual ~IInstallNotify() = default;
  // From any thread; brings the notice to HandleNotice on the driver's own thread.
  virtual void Notify(InstallNotice notice) = 0;
  virtual void NotifyAppState(AppInstallState state) = 0;
  virtual void HandleNotice(InstallNotice notice) = 0;
  virtual void HandleAppState(AppInstallState state) = 0;
  virtual void OnUserInstallCtrl(InstallCtrl ctrl) = 0;
};

}  // namespace impl
