// STAND-IN TRANSPORT. The event store (request_storage), the uploaders (tcp_uploader) and
// the package encoding (request_build, report_packages) are not joined to the manager yet.
// Until they are, this file stands in for the manager:
//  - BuildRequestBytes gives the record's compact JSON instead of an encoded package;
//  - MakeUploader gives no uploader;
//  - TransportMgr keeps the requests it is handed in memory and sends NOTHING. It says so
//    at start, and at stop logs how many events it dropped, in the report client's log and
//    the program's log.
// The real transport manager replaces this whole file; transport_mgr.h stays as it is.

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "report/host_log.h"
#include "report/sdk_log.h"
#include "report/transport_mgr.h"

namespace brevox {

namespace {
// Memory is bounded: past this many, the oldest kept event goes (and counts as dropped).
constexpr std::size_t kKeptLimit = 10000;
}  // namespace

struct TransportMgr::State {
  std::mutex mutex;
  bool started = false;
  std::deque<std::shared_ptr<BrevoxRequest>> kept;
  std::size_t received = 0;
};

std::string BuildRequestBytes(const Record& record) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : record) object[key] = value;
  return object.dump();
}

std::shared_ptr<Uploader> MakeUploader(std::int32_t) { return nullptr; }

TransportMgr::TransportMgr() : state_(std::make_unique<State>()) {}
TransportMgr::~TransportMgr() = default;

TransportMgr& TransportMgr::Instance() {
  static TransportMgr instance;
  return instance;
}

void TransportMgr::Start() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->started) return;
    state_->started = true;
  }
  const std::string message = "report transport not built yet: events are kept in memory and never sent";
  BX_LOG(kLogWarn, "{}", message);
  HostLog("TransportMgr::Start", message);
}

void TransportMgr::Stop() {
  std::size_t received = 0;  // all of them are dropped: nothing is ever sent
  {
    std::lock_guard lock(state_->mutex);
    received = state_->received;
    state_->kept.clear();
    state_->received = 0;
  }
  if (received == 0) return;
  const std::string message =
      "report transport not built yet: " + std::to_string(received) + " events dropped, none sent";
  BX_LOG(kLogWarn, "{}", message);
  HostLog("TransportMgr::Stop", message);
}

void TransportMgr::AddRequest(std::shared_ptr<BrevoxRequest> request) {
  if (!request) return;
  std::lock_guard lock(state_->mutex);
  ++state_->received;
  state_->kept.push_back(std::move(request));
  if (state_->kept.size() > kKeptLimit) state_->kept.pop_front();
}

}  // namespace brevox
