#pragma once
// What the diagnosis tests share: a machine whose facts are known, product files placed
// at Windows paths of the prefix, and the archive-library module where the installer
// would have written it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/product_settings.h"
#include "common/feedback/machine_facts.h"
#include "platform/paths.h"
#include "tests/support/files.h"

namespace feedback_test {

namespace fs = std::filesystem;

inline constexpr const char* kDeviceId = "0123456789abcdef0123456789abcdef";

class KnownMachine : public feedback::MachineFacts {
 public:
  std::string DeviceId() override { return kDeviceId; }
  std::string ProcessorName() override { return "Test CPU @ 3.0GHz"; }
  std::vector<std::string> DisplayAdapterNames() override { return {"Zeta GPU", "Alpha GPU", "Zeta GPU"}; }
  std::string WindowsVersionText() override { return "10.0.22631"; }
  feedback::LabeledValues EnvironmentDescription() override {
    return {{"操作系统", "Microsoft Windows 11 64位 23H2"}, {"内存", "6GB（可用）/ 16GB（总内存）"}};
  }
  std::uint64_t PhysicalMemoryBytes() override { return (std::uint64_t{16} << 30) + 12345; }
};

// Installs KnownMachine for one test.
class KnownMachineScope {
 public:
  KnownMachineScope() { feedback::SetMachineFacts(std::make_shared<KnownMachine>()); }
  ~KnownMachineScope() { feedback::SetMachineFacts(nullptr); }
  KnownMachineScope(const KnownMachineScope&) = delete;
  KnownMachineScope& operator=(const KnownMachineScope&) = delete;
};

inline fs::path Host(const std::string& windows_path) {
  const auto host = platform::ToHostPath(windows_path);
  EXPECT_TRUE(host) << windows_path;
  return host.value_or(fs::path("/nonexistent"));
}

// Writes a file at a Windows path of the current prefix.
inline void Put(const std::string& windows_path, const std::string& content) {
  ASSERT_TRUE(support::WriteFile(Host(windows_path), content)) << windows_path;
}

// The module as "7za.dll" in "install-resources", where the install stage writes it.
inline void PlaceArchiveLibrary() {
  const fs::path target =
      Host(base::ProductSettings::Get().TempFolder(base::kTempInstallResources) + "\\7za.dll");
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  fs::copy_file(VANTREL_TEST_ARCHIVE_MODULE, target, fs::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
}

}  // namespace feedback_test
