#pragma once
// The log lines of the event store and the transport ("Request_Succeed", "db init
// error:...", ...). They go to the report client's own log, which exists only in debug
// mode, with the caller's file, function and line; a sink set here sees them too, in any
// mode. Never pass a key or other secret.

#include <functional>
#include <source_location>
#include <string_view>

#include "report/sdk_log.h"

namespace brevox {

using TransportLogSink = std::function<void(std::string_view line)>;

void TransportLog(std::string_view line, int level = kLogInfo,
                  std::source_location where = std::source_location::current());

// Replaces the sink (an empty one sees nothing); safe from any thread.
void SetTransportLogSink(TransportLogSink sink);

}  // namespace brevox
