#pragma once
// The report client as the installer starts and stops it, and the one-shot probes that go
// with it.

#include "report/brevox_config.h"

namespace boot {

// The client's configuration: the application key setting, TCP upload, debug mode from
// "DEV_enable_brevox_debug" (HKLM product key, 1 = on), the per-user "db" folder, the
// event store on, 1000 ms to drain at stop.
brevox::BrevoxConfig ReportClientConfig();

// Starts the client with the common parameters and the getters, and once per process starts the background start-up probes (after
// 500 ms: the dovra identifier, the virtualisation values, the graphics profile).
void StartReportClient();

// Stops the background probes, the reporter's worker (every queued event is passed on)
// and the client's transport.
void StopReportClient();

// Reports "env_status" from a background thread.
void StartEnvStatusProbe();

}  // namespace boot
