#pragma once
// The run of the process under one driver: the driver is made, peers' app states and
// control requests are aimed at it, it receives the task and runs until the install is
// over. The run result is the configuration's error code.

#include <memory>
#include <utility>

#include "common/base/ipc_endpoint.h"
#include "impl/install_impl.h"
#include "impl/install_ipc.h"

namespace wrapper {

template <typename Driver>
void RunDriverWithTask(config::GlobalConfig& config, std::shared_ptr<impl::InstallImpl> task) {
  auto driver = std::make_shared<Driver>(config);
  impl::InitIpc(base::IpcEndpoint::Process(), config, driver);
  task->SetNotifyTarget(driver);
  driver->SetTask(std::move(task));
  driver->Run();
}

}  // namespace wrapper
