#include "wrapper/completion_steps.h"

#include "common/base/log.h"

namespace wrapper {
namespace {

class UnavailableCompletionSteps : public CompletionSteps {
 public:
  void LaunchMarket() override { LOG("store launch not available"); }
  void CreateShortcutsOnCompletion() override { LOG("shortcut creation not available"); }
};

}  // namespace

std::shared_ptr<CompletionSteps> DefaultCompletionSteps() {
  return std::make_shared<UnavailableCompletionSteps>();
}

}  // namespace wrapper
