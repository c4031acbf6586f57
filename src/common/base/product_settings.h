#pragma once
// The product's names, registry keys and folders. Folders are Windows paths; each folder
// function creates its folder (with parents) in the prefix when it is missing.

#include <mutex>
#include <string>
#include <string_view>

namespace base {

// Product kinds, indexed like the component types of the manifest.
inline constexpr int kKindCount = 7;
inline constexpr std::string_view kKindRegistryNames[kKindCount] = {
    "Other", "Vantrel", "VantrelBox", "Image", "ZcmpfRuntime", "RvGamer", "TikoApplet"};
inline constexpr std::string_view kKindFolderNames[kKindCount] = {
    "Data", "Application", "VantrelBox", "Image", "ZcmpfRuntime", "RVGamer", "TikoApplet"};
inline constexpr int kKindEngine = 1;

// Per-user sub-folders (index of UserFolder).
inline constexpr std::string_view kUserFolderNames[] = {
    "..", ".", "apps", "config", "db", "offline-page", "web-engine-cache", "zcmpf", "resources",
    "context_menu", "cef"};
// Temporary sub-folders (index of TempFolder).
inline constexpr std::string_view kTempFolderNames[] = {
    "", "resources\\tips", "install-resources", "mode-maps", "cache", "boot-animation", "caton", "system.vdi"};
inline constexpr int kTempInstallResources = 2;
inline constexpr int kTempSystemVdi = 7;

inline constexpr std::string_view kDefaultVersion = "1.0.0.0";
inline constexpr std::string_view kDefaultDataFolder = "C:\\VantrelData";

// "<temp>\Morlune\Vantrel"; fixed, because the log starts before the product name is set.
std::string TemporaryRoot();

// Creates a Windows folder (with parents) in the prefix. False when the path is refused
// or cannot be created.
bool EnsureWindowsFolder(std::string_view windows_path);

class ProductSettings {
 public:
  static ProductSettings& Get();

  void SetProductName(std::string name);
  std::string ProductName() const;

  // "SOFTWARE\Morlune\<product>" (registry type 0; type 1 has the same path).
  std::string MachineKey() const;
  // 0: machine key; 2: "SOFTWARE\VantrelBox"; 1, 3-6: "SOFTWARE\Morlune\<kind name>".
  // Empty for an index outside 0-6.
  std::string KeyOfType(int type) const;

  std::string DefaultInstallRoot() const;
  // HKLM "InstallPath", default the default install root.
  std::string InstallRoot() const;
  // Kind 2: "<Program Files>\VantrelBox"; else install root and the kind's folder name.
  std::string ProductFolder(int kind) const;
  // Kinds 1, 4, 6: product folder and registered version; 2, 3, 5: product folder;
  // others: empty.
  std::string VersionFolder(int kind) const;
  // HKLM "VantrelData", default "C:\VantrelData".
  std::string DataFolder() const;
  std::string AppsFolder() const;
  std::string UserRoot() const;
  std::string UserFolder(int index) const;
  std::string TempFolder(int index) const;
  // "Version" of the kind's key under HKCU, and under HKLM when HKCU gives the default.
  std::string RegisteredVersion(int kind) const;

 private:
  ProductSettings() = default;
  mutable std::mutex mutex_;
  std::string product_name_ = "Vantrel";
};

}  // namespace base
