#pragma once
// Analytics events of the installer: every one carries the installer base parameters.

#include <functional>
#include <string>

#include "report/reporter.h"

namespace impl {

using EventParams = vantrel_report::Params;
using BaseParamsProvider = std::function<void(EventParams&)>;

// The report client installs the provider of the base parameters when it starts; until
// then events go out without them.
void SetInstallerBaseParamsProvider(BaseParamsProvider provider);
void AddInstallerBaseParams(EventParams& params);

// Adds the base parameters and reports the event.
void ReportInstallerEvent(const std::string& event_code, EventParams params = {});

}  // namespace impl
