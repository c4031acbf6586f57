#pragma once
// The transport manager: takes the prepared events over, keeps them in the event store
// and uploads them to the report service. This header is the interface the client
// speaks to; the implementation lives in its own file.

#include <cstdint>
#include <memory>
#include <string>

#include "report/brevox_request.h"

namespace brevox {

// The request bytes of a record (the encoded, compressed and encrypted package);
// empty when they cannot be built.
std::string BuildRequestBytes(const Record& record);

// The uploader of an upload mode (1: TCP; anything else: HTTP).
std::shared_ptr<Uploader> MakeUploader(std::int32_t upload_mode);

class TransportMgr {
 public:
  static TransportMgr& Instance();

  // Once per process: starts the manager's threads and opens the event store with the
  // client's configuration (BrevoxClient::config()). Later calls do nothing.
  void Start();
  // Stops taking new work, waits up to the configuration's stop_wait_ms for what is
  // queued or in flight, then ends the threads. Safe without Start and more than once.
  void Stop();
  // Hands a valid request over (from BrevoxClient::Report, any thread).
  void AddRequest(std::shared_ptr<BrevoxRequest> request);

  TransportMgr(const TransportMgr&) = delete;
  TransportMgr& operator=(const TransportMgr&) = delete;

 private:
  TransportMgr();
  ~TransportMgr();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brevox
