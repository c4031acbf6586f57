/*
 * Maps install mode, UI setting and repair flag to a driver and a task, and names both for the
 * log.
 */
#include "boot/run_mode.h"

namespace boot {

RunMode ChooseRunMode(int install_mode, int install_ui, bool reinstall_needed) {
  RunMode mode;
  // Example: install_mode 2 with a repair needed falls through to a window, SdkWindow when
  // install_ui is 1, else InstallWindow.
  if (install_mode == 2 && !reinstall_needed) {
    mode.driver = DriverKind::InstallSilent;
  } else if (install_ui == 1) {
    mode.driver = DriverKind::SdkWindow;
  } else {
    mode.driver = DriverKind::InstallWindow;
  }
  mode.task = reinstall_needed ? TaskKind::Reinstall : TaskKind::Install;
  return mode;
}

const char* DriverName(DriverKind driver) {
  switch (driver) {
    case DriverKind::InstallSilent: return "InstallSilent";
    case DriverKind::SdkWindow: return "SdkWindow";
    case DriverKind::InstallWindow: return "InstallWindow";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

const char* TaskName(TaskKind task) { return task == TaskKind::Reinstall ? "Reinstall" : "Install"; }

}  // namespace boot
