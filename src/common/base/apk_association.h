#pragma once
// The ".apk" file association of the store, in the per-user and the machine classes.

#include <string>

namespace base {

// The launcher path (unquoted), a blank and the launcher's arguments for a local install
// of "%1", ending in a blank.
std::string BuildApkOpenCommand();

// Only for ClientType 0 or 2 (anything else, an absent value too, writes nothing and
// gives false). ".apk" becomes "Vantrel.apk" where it differs, HKCU first, then HKLM;
// then the icon, the open command and the named open verb, each HKCU then HKLM. When
// ".apk" changed in either hive the shell is told the associations changed. True when
// every write worked.
bool RegisterApkAssociation();

}  // namespace base
