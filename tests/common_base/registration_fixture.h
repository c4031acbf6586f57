#pragma once
// A fresh prefix with an installed engine version, for the registration tests: values are
// read back straight from the prefix's registry with their types.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/files.h"
#include "tests/support/installed_product.h"
#include "tests/support/temp_prefix.h"

namespace registration_test {

using platform::Hive;
using platform::RegType;

inline constexpr const char* kVersion = "5.2.0.1";
inline constexpr const char* kMachineKey = "SOFTWARE\\Morlune\\Vantrel";

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::RegWriteText(Hive::LocalMachine, kMachineKey, "Version", kVersion));
  }

  // The value as stored; nullopt when the key or value is missing.
  static std::optional<platform::RegValue> Value(Hive hive, const std::string& key, const std::string& name) {
    const auto k = platform::RegistryKey::Open(hive, key);
    if (!k) return std::nullopt;
    return k->Get(name);
  }
  // A REG_SZ value's text; "<missing>" or "<type N>" otherwise, so a failure shows why.
  static std::string Sz(Hive hive, const std::string& key, const std::string& name = "") {
    const auto v = Value(hive, key, name);
    if (!v) return "<missing>";
    if (v->type != RegType::Sz) return "<type " + std::to_string(static_cast<int>(v->type)) + ">";
    return v->text;
  }
  static std::optional<std::int64_t> Qword(Hive hive, const std::string& key, const std::string& name) {
    const auto v = Value(hive, key, name);
    if (!v || v->type != RegType::Qword) return std::nullopt;
    return static_cast<std::int64_t>(v->number);
  }

  static std::string InstallDir() { return base::ProductSettings::Get().InstallRoot(); }
  static std::string VersionDir() { return support::VersionDir(); }
  static std::filesystem::path Host(const std::string& windows_path) { return support::HostOf(windows_path); }
  static void PutFile(const std::string& windows_path, const std::string& content = "x") {
    ASSERT_TRUE(support::WriteFile(Host(windows_path), content));
  }

  support::TempPrefix prefix_;
};

}  // namespace registration_test
