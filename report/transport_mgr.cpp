// The transport manager: one manager thread owns the event store, the ready queue and the
// in-flight list; a pool of 2 to 4 threads uploads, one event per connection, and posts
// what happened back to the manager thread.

#include "report/transport_mgr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "platform/signal_stack.h"
#include "platform/time_scale.h"
#include "report/brevox_client.h"
#include "report/http_uploader.h"
#include "report/request_build.h"
#include "report/request_storage.h"
#include "report/response_decode.h"
#include "report/sdk_log.h"
#include "report/session_key.h"
#include "report/tcp_uploader.h"
#include "report/transport_log.h"

namespace brevox {
namespace {

using Clock = std::chrono::steady_clock;
using RequestPtr = std::shared_ptr<BrevoxRequest>;

// How long the manager thread sleeps between rounds while running, passed through
// platform::Scaled; a callback or Stop can wake it sooner.
constexpr std::chrono::milliseconds kLoopPause{300};
// Minimum spacing between loads of pending events from the store, also passed through
// platform::Scaled.
constexpr std::chrono::milliseconds kReloadInterval{5000};
// A pause scaled to nothing must not turn the loop into a spin.
constexpr std::chrono::milliseconds kShortestPause{5};
// Failed attempts sent again at once before the event goes back to the store.
constexpr std::int32_t kImmediateAttempts = 3;

// Between start and stop: uploads use the long time-outs.
std::atomic<bool> g_running{false};

// Upload threads: the hardware threads clamped to 2..4.
std::size_t PoolSize() {
  const unsigned threads = std::thread::hardware_concurrency();
  // A hardware_concurrency of 0 or 1 gives 2 threads; 8 gives 4.
  return std::clamp<std::size_t>(threads, 2, 4);
}

// "<tag>, event_code=..., log_id=..., event_time=..., report_count=N"
void LogRequest(const char* tag, const BrevoxRequest& request) {
  auto field = [&](const char* key) {
    const auto it = request.record.find(key);
    return it == request.record.end() ? std::string() : it->second;
  };
  TransportLog(std::string(tag) + ", event_code=" + request.event_code + ", log_id=" + field("log_id") +
               ", event_time=" + field("event_time") + ", report_count=" + std::to_string(request.report_count));
}

// Copies only the fields the store keeps; the frame bytes and the uploader are not part of a
// stored event.
StoredEvent ToStored(const BrevoxRequest& request) {
  StoredEvent event;
  event.id = request.id;
  event.event_code = request.event_code;
  event.priority = request.priority;
  event.report_count = request.report_count;
  event.event_time = request.event_time;
  event.record = request.record;
  return event;
}

// N threads fed from one FIFO; stopping lets each finish the task it runs and drops the
// rest.
class UploadPool {
 public:
  explicit UploadPool(std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) threads_.emplace_back([this] { platform::UseSignalStack(); Run(); });
  }
  ~UploadPool() { Stop(); }

  void Submit(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      // After Stop, submissions are dropped without notice, so a retry that OnFailure submits late
      // never runs.
      if (stopping_) return;
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      // Queued tasks are discarded; only the tasks already running finish before the joins return.
      tasks_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    // Clearing the threads lets a second Stop, such as the one in the destructor, find nothing
    // left to join.
    threads_.clear();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

struct TransportMgr::State {
  std::mutex lifecycle;  // Start and Stop
  bool started = false;
  bool stopped = false;
  // Refers to the file-wide g_running, so the time-out callback that MakeUploader builds reads the
  // same flag.
  std::atomic<bool>& running = g_running;
  std::atomic<bool> exit{false};

  // The manager thread's wake-up: new callbacks, stop.
  std::mutex wake_mutex;
  std::condition_variable wake;
  bool store_ready = false;  // under wake_mutex
  bool drained = false;      // under wake_mutex; set only while stopping

  std::mutex new_mutex;
  std::vector<RequestPtr> new_list;

  std::mutex callback_mutex;
  std::vector<std::function<void()>> callbacks;

  // Manager thread only.
  std::unique_ptr<RequestStorage> store;
  std::deque<RequestPtr> ready;
  std::list<RequestPtr> in_flight;
  Clock::time_point last_reload;

  std::size_t pool_size = 2;
  std::unique_ptr<UploadPool> pool;
  std::thread manager;

  // Upload threads hand their results to the manager thread through here. Notifying while holding
  // wake_mutex means the wake-up cannot fall between the manager checking its predicate and
  // starting to wait.
  void Post(std::function<void()> callback) {
    {
      std::lock_guard lock(callback_mutex);
      callbacks.push_back(std::move(callback));
    }
    std::lock_guard lock(wake_mutex);
    wake.notify_all();
  }

  void InitDB();
  void ManagerLoop();
  void TakeNewList(bool running_flag);
  void Reload();
  void Dispatch();
  void Upload(const RequestPtr& request);
  void OnSuccess(const RequestPtr& request);
  void OnFailure(const RequestPtr& request);
  void RemoveInFlight(const RequestPtr& request);
};

std::string BuildRequestBytes(const Record& record) {
  const auto code = record.find("event_code");
  auto frame = BuildRequestFrame(code == record.end() ? std::string() : code->second, record,
                                 BrevoxClient::config().app_key, ProcessSessionKey(), NowMs());
  return frame.value_or(std::string());
}

std::shared_ptr<Uploader> MakeUploader(std::int32_t upload_mode) {
  // Only mode 1 uses TCP; every other value uses HTTP.
  if (upload_mode != 1) return std::make_shared<HttpUploader>();
  // The flag is read at each upload, so uploads that start after Stop clears g_running use the 500
  // ms time-outs.
  return std::make_shared<TcpUploader>([] { return g_running ? kRunningTimeout : kStoppingTimeout; });
}

TransportMgr::TransportMgr() : state_(std::make_unique<State>()) {}

TransportMgr::~TransportMgr() = default;

TransportMgr& TransportMgr::Instance() {
  static TransportMgr instance;
  return instance;
}

void TransportMgr::State::InitDB() {
  const BrevoxConfig& config = BrevoxClient::config();
  if (config.use_storage != 0) {
    auto opened = std::make_unique<RequestStorage>();
    // A failed open leaves store null; the manager then sends events but never saves or reloads
    // them.
    if (opened->Init(config.db_path, config.app_key)) {
      store = std::move(opened);
    } else {
      TransportLog("Storage init failed", kLogError);
    }
  }
  std::lock_guard lock(wake_mutex);
  // Set even when storage is off or failed to open, because Start blocks until this flag is true.
  store_ready = true;
  wake.notify_all();
}

void TransportMgr::State::TakeNewList(bool running_flag) {
  std::vector<RequestPtr> taken;
  {
    std::lock_guard lock(new_mutex);
    taken.swap(new_list);
  }
  if (store && !taken.empty()) {
    // The count of what the store dropped to stay bounded goes out with the first of the
    // new events, which is stored with it and so outlives this process if need be.
    if (const std::int64_t dropped = store->MakeRoom(taken.size()); dropped > 0) {
      RequestPtr& carrier = taken.front();
      carrier->record[kDroppedEventsKey] = std::to_string(dropped);
      // The frame is rebuilt after the record changes so that the bytes sent carry the added key.
      carrier->RebuildBytes();
    }
  }
  for (RequestPtr& request : taken) {
    if (store) {
      std::int64_t id = 0;
      store->InsertRequest(ToStored(*request), running_flag, &id);
      request->id = id;
    }
    // running_flag is false only on exit: the events are then stored but not queued, and without a
    // store they are dropped.
    if (running_flag) ready.push_back(std::move(request));
  }
}

void TransportMgr::State::Reload() {
  // Reloads at most once per scaled interval, and only while fewer requests are queued or in
  // flight than there are upload threads.
  if (!store || Clock::now() - last_reload < platform::Scaled(kReloadInterval)) return;
  if (ready.size() + in_flight.size() >= pool_size) return;
  last_reload = Clock::now();
  for (StoredEvent& event : store->LoadPendingRequests()) {
    auto request = std::make_shared<BrevoxRequest>(event.event_code, std::move(event.record));
    request->id = event.id;
    request->priority = event.priority;
    request->report_count = event.report_count;
    request->event_time = event.event_time;
    ready.push_back(std::move(request));
  }
}

void TransportMgr::State::Dispatch() {
  // At most pool_size requests are in flight, one per upload thread; the rest wait in ready in
  // FIFO order.
  while (!ready.empty() && in_flight.size() < pool_size) {
    RequestPtr request = std::move(ready.front());
    ready.pop_front();
    in_flight.push_back(request);
    // Each lambda holds its own shared_ptr, so the request lives until the task and the callback
    // it posts have run.
    pool->Submit([this, request] { Upload(request); });
  }
}

void TransportMgr::State::Upload(const RequestPtr& request) {
  // Counted before any check, so invalid requests and failed connections also use up attempts.
  ++request->report_count;
  if (!request->valid() || !request->uploader) {
    LogRequest("Run_Request: [valid]", *request);
    Post([this, request] { OnFailure(request); });
    return;
  }
  LogRequest("Run_Request", *request);
  const auto endpoint = platform::ReportServiceEndpoint();
  std::string response;
  // A missing endpoint counts as a failed attempt, just like a failed exchange.
  if (!endpoint || !request->uploader->upload(endpoint->host, endpoint->port, request->bytes, response)) {
    LogRequest("DoRequest_Failed", *request);
    Post([this, request] { OnFailure(request); });
    return;
  }
  const ResponseVerdict verdict = JudgeResponse(response, ProcessSessionKey().key);
  if (verdict == ResponseVerdict::EmptyAsSuccess) LogRequest("Reponse_Empty_As_Success", *request);
  if (verdict == ResponseVerdict::ParseFailedAsSuccess) LogRequest("Reponse_Parse_Failed_As_Success", *request);
  if (IsDelivered(verdict)) {
    Post([this, request] { OnSuccess(request); });
  } else {
    Post([this, request] { OnFailure(request); });
  }
}

void TransportMgr::State::RemoveInFlight(const RequestPtr& request) {
  in_flight.remove(request);
}

void TransportMgr::State::OnSuccess(const RequestPtr& request) {
  if (store) store->DeleteRequest(request->id);
  RemoveInFlight(request);
  LogRequest("Request_Succeed", *request);
}

void TransportMgr::State::OnFailure(const RequestPtr& request) {
  request->record["report_count"] = std::to_string(request->report_count);
  request->RebuildBytes();
  // Logged before a retry goes back to the pool, which then owns the request.
  LogRequest("Request_Failed", *request);
  // For a request starting at report_count 0, failures 1 and 2 retry at once and keep their
  // in_flight slot; failure 3 frees the slot and leaves the event to the store.
  if (request->report_count < kImmediateAttempts) {
    if (store) store->MarkFailed(ToStored(*request));
    pool->Submit([this, request] { Upload(request); });
  } else {
    RemoveInFlight(request);
    if (store) store->MarkFailedAndRelease(ToStored(*request));
  }
}

void TransportMgr::State::ManagerLoop() {
  InitDB();
  last_reload = Clock::now();
  while (!exit) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(callback_mutex);
      due.swap(callbacks);
    }
    // Every callback runs on this thread, so ready, in_flight and store are changed only here.
    for (auto& callback : due) callback();

    // Read once, so the whole round sees one value even if Stop clears the flag during it.
    const bool is_running = running;
    // Passes true even while stopping, so events added during the drain are still sent.
    TakeNewList(true);
    if (is_running) Reload();
    Dispatch();

    std::unique_lock lock(wake_mutex);
    if (is_running) {
      const auto pause = std::max(platform::Scaled(kLoopPause), kShortestPause);
      // Waking on !running lets Stop's notify start the drain without waiting out the pause.
      wake.wait_for(lock, pause, [this] {
        std::lock_guard callbacks_lock(callback_mutex);
        return exit || !running || !callbacks.empty();
      });
    } else {
      // Drained is reported only while stopping and only when nothing is queued or in flight; Stop
      // waits for it on the same condition variable.
      if (ready.empty() && in_flight.empty()) {
        drained = true;
        wake.notify_all();
      }
      wake.wait_for(lock, kShortestPause, [this] {
        std::lock_guard callbacks_lock(callback_mutex);
        return exit.load() || !callbacks.empty();
      });
    }
  }
  // Whatever arrived too late goes to the store for a later run.
  TakeNewList(false);
}

void TransportMgr::Start() {
  State& s = *state_;
  {
    std::lock_guard lock(s.lifecycle);
    // A second Start returns at once, even after Stop, so a stopped manager is never started
    // again.
    if (s.started) return;
    s.started = true;
  }
  s.pool_size = PoolSize();
  s.running = true;
  s.manager = std::thread([&s] { platform::UseSignalStack(); s.ManagerLoop(); });
  s.pool = std::make_unique<UploadPool>(s.pool_size);
  std::unique_lock lock(s.wake_mutex);
  // Start returns only after the manager thread has opened the store or given up on it.
  s.wake.wait(lock, [&s] { return s.store_ready; });
}

void TransportMgr::Stop() {
  State& s = *state_;
  {
    std::lock_guard lock(s.lifecycle);
    if (!s.started || s.stopped) return;
    s.stopped = true;
  }
  {
    std::unique_lock lock(s.wake_mutex);
    // Cleared while holding wake_mutex, so the manager's wait predicate cannot miss the change.
    s.running = false;
    s.wake.notify_all();
    // A negative stop_wait_ms is treated as 0, which checks drained only once.
    const auto wait = std::chrono::milliseconds(std::max(0, BrevoxClient::config().stop_wait_ms));
    if (!s.wake.wait_for(lock, wait, [&s] { return s.drained; })) {
      TransportLog("transport stop: not drained within stop_wait_ms");
    }
    // Set whether or not the drain finished; the loop then ends after its current round.
    s.exit = true;
    s.wake.notify_all();
  }
  if (s.manager.joinable()) s.manager.join();
  // The pool stops after the manager is joined: queued uploads are dropped, and the results posted
  // by running ones are never processed.
  if (s.pool) s.pool->Stop();
  // The store closes last, after every thread that uses it has ended.
  s.store.reset();
}

void TransportMgr::AddRequest(std::shared_ptr<BrevoxRequest> request) {
  if (!request) return;
  std::lock_guard lock(state_->new_mutex);
  // No wake-up is signalled, so the manager picks the request up on its next round, up to one
  // pause later.
  state_->new_list.push_back(std::move(request));
}

}  // namespace brevox
