#pragma once
// An installed product in the current prefix, as the repair finds it: a Windows 11
// machine with the engine version registered, the store's programs and the classic
// context-menu extension in the version directory, the store UI library missing and its
// backup in the per-user folder, and the recording fakes in place of regsvr32 and the
// Windows 11 context-menu program.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/paths.h"
#include "tests/support/fake_programs.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace support {

// Windows paths of the product in the current prefix.
inline std::string VersionDir() { return base::ProductSettings::Get().VersionFolder(base::kKindEngine); }
inline std::string StoreUiBackup() { return base::ProductSettings::Get().UserFolder(1) + "\\vantrel.bak"; }
inline std::string StoreUiLibrary() { return VersionDir() + "\\store_ui_dll.dll"; }
inline std::string Win11ContextMenuProgram() {
  return VersionDir() + "\\win11_context_menu\\PCzonContextMenuApp.exe";
}
inline std::string ClassicContextMenuExtension() { return VersionDir() + "\\context_menu_ext.dll"; }
inline std::string AiContextMenuExtension() { return VersionDir() + "\\VantrelAiAssistantContextMenu.dll"; }

inline std::filesystem::path HostOf(const std::string& windows_path) { return *platform::ToHostPath(windows_path); }

// Call with ASSERT_NO_FATAL_FAILURE.
inline void PrepareInstalledProduct(const TempPrefix& prefix, const FakePrograms& fakes, const std::string& version) {
  using platform::Hive;
  const std::string key = base::ProductSettings::Get().MachineKey();
  prefix.WriteMachine(R"({"windows": {"major": 10, "minor": 0, "build": 22631}})");
  ASSERT_TRUE(base::RegWriteText(Hive::LocalMachine, key, "Version", version));
  ASSERT_TRUE(base::RegWriteInteger(Hive::LocalMachine, key, "ClientType", 0));
  for (const char* name : {"VantrelStore.exe", "Vantrel.exe", "context_menu_ext.dll"}) {
    ASSERT_TRUE(WriteFile(HostOf(VersionDir() + "\\" + name), name));
  }
  ASSERT_TRUE(WriteFile(HostOf(StoreUiBackup()), "store ui library"));
  ASSERT_TRUE(fakes.InstallRegsvr32());
  ASSERT_TRUE(fakes.InstallAt(Win11ContextMenuProgram()));
}

}  // namespace support
