#pragma once
// What a driver does once the install is over: start the store, create the shortcuts.
// DefaultCompletionSteps() uses the real modules where they exist and otherwise logs
// that the step is not available.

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

// The shortcuts as `config` asks for them; the store launch is not part of this build.
std::shared_ptr<CompletionSteps> DefaultCompletionSteps(const config::GlobalConfig& config);

}  // namespace wrapper
