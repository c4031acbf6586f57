#pragma once
// Where the event store and the transport write their log lines ("Request_Succeed",
// "db init error:...", ...). The report client's own log takes them when it runs; until
// a sink is set they go nowhere. Never pass a key or other secret.

#include <functional>
#include <string_view>

namespace brevox {

using TransportLogSink = std::function<void(std::string_view line)>;

void TransportLog(std::string_view line);

// Replaces the sink (an empty one drops lines); safe from any thread.
void SetTransportLogSink(TransportLogSink sink);

}  // namespace brevox
