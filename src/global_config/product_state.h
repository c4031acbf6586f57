#pragma once
// Whether the product is installed, and whether it is in the state only a reinstall
// repairs. The cached forms are evaluated once per process, safely from any thread.

namespace config {

// Registered engine version present and not "1.0.0.0", and "VantrelStore.exe" and
// "Vantrel.exe" in the version directory.
bool EvaluateProductInstalled();
// Installed, "BrandCode" 10 and no "store_ui_dll.dll" in the version directory.
bool EvaluateReinstallNeeded(bool installed, long long brand_code);

bool IsProductInstalled();
bool IsReinstallNeeded();

}  // namespace config
