/*
 * Loads the archive module with dlopen, resolves its four entry points and checks its interface
 * version, keeping the first failure in load_result_. On any failure the handle and function
 * pointers are cleared. IsLoaded is then false, and Extract and Compress return that stored result
 * without calling the module. Calls that reach the module pass zeroed local buffers for its text
 * and turn the code and message into an ArchiveResult.
 */
#include "kits/archive/bit7z_library.h"

#include <dlfcn.h>

#include <array>

#include "kits/archive/module_file_check.h"

namespace archive_kit {

namespace {

// Room for the module's error message, which the interface NUL-terminates and cuts to fit this
// size.
constexpr size_t kMessageSize = 4096;

// False when the symbol is not exported, leaving the function pointer null.
template <typename Function>
bool Resolve(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

}  // namespace

Bit7zLibrary::Bit7zLibrary(std::string path) : path_(std::move(path)) { Load(); }

Bit7zLibrary::~Bit7zLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void Bit7zLibrary::Load() {
  // A bare name is left to the dynamic loader's search; a file path is checked first.
  if (path_.find('/') != std::string::npos) {
    if (std::string problem = CheckModuleFile(path_); !problem.empty()) {
      load_result_ = {kLibraryLoadFailed, "cannot load archive library " + path_ + ": " + problem};
      return;
    }
  }
  // RTLD_LOCAL: two copies of the module (or another library) never share symbols.
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* error = dlerror();
    load_result_ = {kLibraryLoadFailed,
                    "cannot load archive library " + path_ + ": " + (error ? error : "")};
    return;
  }
  // Symbols are resolved in a fixed order and only the first missing one is reported. The version
  // check runs only once all four are found, because it calls abi_version.
  vantrel_archive_abi_version_fn abi_version = nullptr;
  const char* missing = nullptr;
  if (!Resolve(handle_, VANTREL_ARCHIVE_SYMBOL_ABI_VERSION, abi_version))
    missing = VANTREL_ARCHIVE_SYMBOL_ABI_VERSION;
  else if (!Resolve(handle_, VANTREL_ARCHIVE_SYMBOL_VERSION, version_))
    missing = VANTREL_ARCHIVE_SYMBOL_VERSION;
  else if (!Resolve(handle_, VANTREL_ARCHIVE_SYMBOL_EXTRACT, extract_))
    missing = VANTREL_ARCHIVE_SYMBOL_EXTRACT;
  else if (!Resolve(handle_, VANTREL_ARCHIVE_SYMBOL_COMPRESS, compress_))
    missing = VANTREL_ARCHIVE_SYMBOL_COMPRESS;

  if (missing != nullptr) {
    load_result_ = {kLibraryEntryMissing,
                    "archive library " + path_ + " lacks the entry point " + missing};
  } else if (int abi = abi_version(); abi != VANTREL_ARCHIVE_ABI_VERSION) {
    load_result_ = {kLibraryAbiMismatch, "archive library " + path_ + " has interface " +
                                             std::to_string(abi) + ", expected " +
                                             std::to_string(VANTREL_ARCHIVE_ABI_VERSION)};
  }
  // Clearing every pointer keeps IsLoaded false, so no call goes through a pointer into the closed
  // module.
  if (!load_result_.Ok()) {
    dlclose(handle_);
    handle_ = nullptr;
    version_ = nullptr;
    extract_ = nullptr;
    compress_ = nullptr;
  }
}

std::string Bit7zLibrary::Version() const {
  if (!IsLoaded()) return {};
  std::array<char, 256> buffer{};
  // The full length it returns is ignored, so a longer text comes back cut to what fits in 256
  // bytes. If nothing is written, the zeroed buffer gives an empty string.
  version_(buffer.data(), buffer.size());
  return buffer.data();
}

ArchiveResult Bit7zLibrary::Extract(const std::string& archive_path,
                                    const std::string& folder) const {
  if (!IsLoaded()) return load_result_;
  std::array<char, kMessageSize> message{};
  int code = extract_(archive_path.c_str(), folder.c_str(), message.data(), message.size());
  return {code, message.data()};
}

ArchiveResult Bit7zLibrary::Compress(const std::vector<ArchiveItem>& items,
                                     const std::string& archive_path) const {
  if (!IsLoaded()) return load_result_;
  // These pointers borrow from the strings in items and are valid only during this call.
  std::vector<vantrel_archive_item> raw;
  raw.reserve(items.size());
  for (const ArchiveItem& item : items)
    raw.push_back({item.source_path.c_str(), item.name_in_archive.c_str()});
  std::array<char, kMessageSize> message{};
  int code = compress_(raw.data(), raw.size(), archive_path.c_str(), message.data(),
                       message.size());
  return {code, message.data()};
}

}  // namespace archive_kit
