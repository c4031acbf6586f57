#pragma once
// A fresh prefix and log per test, a running testbed as the production backend, and the
// log lines of the run.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "global_config/global_config.h"
#include "tests/support/backend_test.h"

namespace manifest_test {

inline constexpr const char* kUpdatePath = "/v3/pczon_client_update";

// The testbed as the production backend, nothing at the test backend, and the log of the
// test in a folder of its own.
class ManifestFixture : public support::BackendTest {};

// A well-formed answer with the given components.
inline nlohmann::json Answer(nlohmann::json components) {
  return {{"code", 0}, {"data", {{"version", "9.1.0.3"}, {"exp_id", "exp-7"}, {"components", std::move(components)}}}};
}

inline nlohmann::json ComponentJson(int type, const std::string& name) {
  return {{"size", 1234}, {"type", type},   {"name", name},
          {"url", "http://127.0.0.1/" + name + ".7z"}, {"md5", "ABCDEF0123"}, {"version", "1.2.3"}};
}

}  // namespace manifest_test
