#pragma once
// dlopen maps a library file without checking that its segments are really in the file: a
// truncated copy (a disk that filled up while the installer wrote it) loads and then
// crashes the process with SIGBUS on first use. This check reads the ELF headers first.

#include <string>

namespace archive_kit {

// Empty when path holds a whole shared object for this machine; otherwise why not.
std::string CheckModuleFile(const std::string& path);

}  // namespace archive_kit
