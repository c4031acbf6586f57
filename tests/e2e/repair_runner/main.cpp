// The installer's own start-up and tasks, with a driver that needs no window. A repair
// always asks for the full window, which this build does not have; this program runs the
// chosen task the way the silent driver runs an install (start, wait for the end, then
// the shortcuts), so the repair can be tested end to end in a child process.

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "boot/startup.h"
#include "boot/startup_services.h"
#include "boot/task_assembly.h"
#include "global_config/global_config.h"
#include "wrapper/install_silent.h"

namespace {

class WindowlessServices : public boot::StartupServices {
 public:
  bool RunDriver(const boot::RunMode& mode, config::GlobalConfig& config) override {
    // The product is installed on a repair; the silent driver would complete at once.
    auto driver = std::make_shared<wrapper::InstallSilent>(config, nullptr, [] { return false; });
    auto task = boot::MakeTask(config, mode.task);
    task->SetNotifyTarget(driver);
    driver->SetTask(std::move(task));
    driver->Run();
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::vector<std::string> args(argv, argv + argc);
  WindowlessServices services;
  return boot::WinMain(services, config::GlobalConfig::Get(), args);
}
