#pragma once
// The install task of a run, with each stage wired to the module that does its work. The
// task and the manifest request are peers that meet only here.

#include <memory>

#include "boot/run_mode.h"
#include "impl/install_impl.h"
#include "task/task_seams.h"

namespace config {
class GlobalConfig;
}

namespace boot {

// The stage modules serving `config`; seams of modules still to come stay empty and get
// the task's stand-ins.
task::TaskSeams DefaultTaskSeams(config::GlobalConfig& config);

// Install or Reinstall over DefaultTaskSeams.
std::shared_ptr<impl::InstallImpl> MakeTask(config::GlobalConfig& config, TaskKind kind);

}  // namespace boot
