#pragma once
// A copy of the installer binary in a test's folder with a configuration block packed in
// by the real packer, run as a child process.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/installer_log.h"

namespace support {

class PackedInstaller {
 public:
  // Copies `installer_bin` to <folder>/VantrelInstaller.exe; `pack_bin` is the packer.
  PackedInstaller(const std::filesystem::path& folder, std::filesystem::path installer_bin,
                  std::filesystem::path pack_bin)
      : source_(std::move(installer_bin)), packer_(std::move(pack_bin)), path_(folder / "VantrelInstaller.exe") {}

  // Makes the copy; false when it could not be made.
  bool Copy() const {
    std::error_code ec;
    return std::filesystem::copy_file(source_, path_, ec);
  }

  // Exit code of the packer for this block (the last block packed replaces earlier ones).
  int Pack(const std::string& json, bool upper = false) const {
    std::vector<std::string> args{path_.string(), "--json", json};
    if (upper) args.push_back("--upper");
    return RunProgram(packer_, args);
  }

  // Exit code of the installer run with these arguments.
  int Run(const std::vector<std::string>& args) const { return RunProgram(path_, args); }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path source_;
  std::filesystem::path packer_;
  std::filesystem::path path_;
};

}  // namespace support
