#pragma once
// The archive-library module, loaded with dlopen from wherever the installer wrote it.
// Loading never throws: a failure is kept as a result and every later call answers with
// it. The module stays loaded while this object lives; extractors and compressors hold a
// reference to it.

#include <string>
#include <vector>

#include "kits/archive/archive_abi.h"
#include "kits/archive/archive_result.h"

namespace archive_kit {

class Bit7zLibrary {
 public:
  explicit Bit7zLibrary(std::string path);
  ~Bit7zLibrary();
  Bit7zLibrary(const Bit7zLibrary&) = delete;
  Bit7zLibrary& operator=(const Bit7zLibrary&) = delete;

  bool IsLoaded() const { return handle_ != nullptr; }
  // Code 0 when loaded; otherwise why not.
  const ArchiveResult& LoadResult() const { return load_result_; }
  const std::string& Path() const { return path_; }
  // The module's version text; empty when not loaded.
  std::string Version() const;

  ArchiveResult Extract(const std::string& archive_path, const std::string& folder) const;
  ArchiveResult Compress(const std::vector<ArchiveItem>& items,
                         const std::string& archive_path) const;

 private:
  void Load();

  std::string path_;
  void* handle_ = nullptr;
  ArchiveResult load_result_;
  vantrel_archive_version_fn version_ = nullptr;
  vantrel_archive_extract_fn extract_ = nullptr;
  vantrel_archive_compress_fn compress_ = nullptr;
};

}  // namespace archive_kit
