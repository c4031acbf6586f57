#pragma once
// What a driver does once the install is over: start the store, create the shortcuts.

#include <memory>

namespace config {
class GlobalConfig;
}

namespace wrapper {

class CompletionSteps {
 public:
  virtual ~CompletionSteps() = default;
  virtual void LaunchMarket() = 0;
  virtual void CreateShortcutsOnCompletion() = 0;
};

// The shortcuts as `config` asks for them, and the store started (or told over IPC) for the
// installation of `config`, which must outlive the steps.
std::shared_ptr<CompletionSteps> DefaultCompletionSteps(const config::GlobalConfig& config);

}  // namespace wrapper
