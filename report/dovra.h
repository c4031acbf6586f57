#pragma once
// The identifier of the optional device-identity library "dovra.dll" beside the running
// program ("q36" of every event). Without the library it stays empty.

#include <filesystem>
#include <string>

namespace brevox {

// Asks the library (initialised once per process) until it gives a non-empty identifier,
// which is then kept. Empty without the library or while it fails.
std::string DovraIdentifier();
// The kept identifier; empty until DovraIdentifier obtained one. Never calls the library.
std::string CachedDovraIdentifier();

// Where the library is looked for: the running program's folder.
std::filesystem::path DovraLibraryPath();

}  // namespace brevox
