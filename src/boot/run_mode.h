#pragma once
// Which window (or none) drives the install, and which task it runs.

namespace boot {

enum class DriverKind { InstallSilent, SdkWindow, InstallWindow };
enum class TaskKind { Install, Reinstall };

struct RunMode {
  DriverKind driver = DriverKind::InstallWindow;
  TaskKind task = TaskKind::Install;
  bool operator==(const RunMode&) const = default;
};

// Silent only for install_mode 2 when no repair is needed (a repair always shows a
// window); install_ui 1 picks the compact window.
RunMode ChooseRunMode(int install_mode, int install_ui, bool reinstall_needed);

const char* DriverName(DriverKind driver);
const char* TaskName(TaskKind task);

}  // namespace boot
