#pragma once
// What the installer gives the report client at start-up: the common parameters (computed
// once) and the getters that run for every event.

#include <map>
#include <string>

#include "report/brevox_client.h"

namespace param {

// "architecture", "biz_id", "cpu_core_number", ..., "opengl_demo_enable".
brevox::Params CommonParams();

// "main_version", "kivo_version", ..., "image_boot_count".
brevox::ParamGetters InitVolatileParams();

// A GUID made once per run.
const std::string& SessionId();

}  // namespace param
