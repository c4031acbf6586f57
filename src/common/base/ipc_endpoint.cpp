/*
 * Runs the process's IPC endpoint. Start opens the receiving channel for its own client type, runs
 * ReceiveLoop on a thread and creates the ready mutex. Each packet passes the sender-user check,
 * decoding, the sender-pid check, latency recording, the target filters and the observer, then
 * goes to the handler pool as a query answer or a message handler. State is held by shared_ptr in
 * the endpoint, the loop thread and every queued task, so it outlives a detached thread. Stop sets
 * the stopped flag and ends the loop and pool by one deadline.
 */
#include "common/base/ipc_endpoint.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <system_error>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_delivery.h"
#include "common/base/ipc_handler_threads.h"
#include "common/base/log.h"
#include "kits/ipc/channel.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/signal_stack.h"

namespace base {

// Everything the loop thread and queued tasks touch; each table and the observer has its own
// mutex, and callables are copied out under it so they run unlocked.
struct IpcEndpoint::State {
  std::atomic<bool> stopped{false};
  std::atomic<int> client_type{kClientUnknown};
  std::atomic<int> elevated{-1};  // -1: not read yet

  std::mutex handlers_mutex;
  std::map<int, Handler> handlers;
  std::mutex responders_mutex;
  std::map<int, Responder> responders;
  std::mutex observer_mutex;
  Observer observer;

  IpcQualityMonitor monitor;
  IpcHandlerPool handlers_pool;
  // Lines about dropped messages: a peer decides how many there are.
  LogLimiter drop_lines{kIpcDropLinesPerPeriod, kIpcDropLinePeriod};

  std::shared_ptr<ipc::Channel> channel;  // the receiving channel, set before the loop runs
  std::mutex loop_mutex;
  std::condition_variable loop_cv;
  // Set by ReceiveLoop as it ends, under loop_mutex; Stop waits on loop_cv for it.
  bool loop_ended = false;

  // Reads the token elevation on first use and caches it as 1 or 0; concurrent first calls may
  // both read the token.
  bool Elevated() {
    int value = elevated.load();
    if (value < 0) {
      value = platform::IsTokenElevated() ? 1 : 0;
      elevated.store(value);
    }
    return value == 1;
  }
};

namespace {

using State = IpcEndpoint::State;

std::uint64_t OwnPid() { return static_cast<std::uint64_t>(getpid()); }

// The kernel's word on the sender's user, before anything of the message is read.
bool SenderTrusted(State& state, const ipc::SenderCredentials& sender) {
  // Rejections go through the limiter, so a flooding peer cannot fill the log.
  if (ipc::SenderTrusted(sender)) return true;
  LOG_LIMITED(state.drop_lines, "ipc message dropped: sender pid {} runs as user {}, not this user or root",
              sender.pid, sender.uid);
  return false;
}

// The kernel's word on the sending process against the envelope.
bool SenderMatches(State& state, const IpcPacket& packet, const ipc::SenderCredentials& sender) {
  // An absent from_process_id counts as a mismatch, so packets without it are dropped.
  if (!packet.from_process_id || *packet.from_process_id != static_cast<std::uint64_t>(sender.pid)) {
    LOG_LIMITED(state.drop_lines, "ipc message dropped: from_process_id {} is not the sender's pid {}",
                packet.from_process_id ? std::to_string(*packet.from_process_id) : std::string("(absent)"),
                sender.pid);
    return false;
  }
  return true;
}

// True when the packet is not for this endpoint.
bool Filtered(State& state, const IpcPacket& packet, int own_type) {
  if (packet.to != own_type) {
    LOG_LIMITED(state.drop_lines, "Target client not matched.");
    return true;
  }
  // to_process_id 0 addresses any process of the type; an absent one is dropped, and any other
  // value must equal this pid.
  if (!packet.to_process_id || (*packet.to_process_id != 0 && *packet.to_process_id != OwnPid())) {
    LOG_LIMITED(state.drop_lines, "Target pid not matched.");
    return true;
  }
  // Own messages are skipped unless the packet's handle_self_ipc is true.
  if (packet.handle_self_ipc != true && packet.from_process_id == OwnPid()) {
    LOG_LIMITED(state.drop_lines, "Skip self ipc message.");
    return true;
  }
  return false;
}

// Queues a handler or an answer behind the sender's earlier ones.
void Submit(const std::shared_ptr<State>& state, pid_t sender, std::string_view what, int id,
            std::function<void()> work) {
  // The pool keys its queues by the sender's pid, so one sender's work runs in order; the outcome
  // only chooses the log line.
  switch (state->handlers_pool.Submit(static_cast<std::uint64_t>(sender), std::move(work))) {
    case IpcHandlerPool::Submitted::Queued:
      break;
    case IpcHandlerPool::Submitted::DroppedOldest:
      LOG_LIMITED(state->drop_lines, "ipc {} {} from pid {}: its oldest waiting message dropped, over {} waiting",
                  what, id, sender, kIpcQueuedPerSender);
      break;
    case IpcHandlerPool::Submitted::Refused:
      LOG_LIMITED(state->drop_lines, "ipc {} {} from pid {} dropped: no room to run it", what, id, sender);
      break;
  }
}

// Runs on a pool thread: a responder that throws sends no answer, and none is sent once the
// endpoint has stopped.
void AnswerQuery(const std::shared_ptr<State>& state, const IpcEndpoint::Responder& responder, int query_id,
                 const IpcJson& data, const IpcPacket& packet) {
  IpcJson answer;
  try {
    answer = responder(data);
  } catch (const std::exception& e) {
    LOG("ipc responder of query {} failed: {}", query_id, e.what());
    return;
  } catch (...) {
    LOG("ipc responder of query {} failed", query_id);
    return;
  }
  if (state->stopped.load()) return;
  // The answer goes to the query's own response channel, in the namespace the packet's uac gives,
  // global when uac is absent.
  ipc::Channel channel(*packet.response_channel, packet.uac.value_or(true));
  std::string error;
  // A failed connect skips the send; either failure is logged with its error text and the query
  // goes unanswered.
  if (!channel.Connect(ipc::Mode::Sender, &error) || !channel.Send(EncodeIpcJson(answer), &error)) {
    LOG("ipc answer to query {} not sent: {}", query_id, error);
  }
}

void DispatchQuery(const std::shared_ptr<State>& state, const IpcPacket& packet, pid_t sender) {
  const IpcJson& query = packet.data;
  // find is only called on an object; for any other value id stays at end and the query is
  // dropped.
  const auto id = query.is_object() ? query.find("query_id") : query.end();
  if (!query.is_object() || id == query.end() || !id->is_number_integer()) {
    LOG_LIMITED(state->drop_lines, "ipc query dropped: data is not {{\"query_id\": integer, \"data\": ...}}");
    return;
  }
  const auto query_id = id->get<std::int64_t>();
  const auto data_it = query.find("data");
  // A missing "data" member gives the responder a default-constructed IpcJson.
  const IpcJson data = data_it == query.end() ? IpcJson() : *data_it;
  IpcEndpoint::Responder responder;
  {
    std::lock_guard lock(state->responders_mutex);
    // Ids outside int range get no answer; for example 2147483648 is skipped rather than cast to a
    // negative key.
    if (query_id >= INT32_MIN && query_id <= INT32_MAX) {
      const auto it = state->responders.find(static_cast<int>(query_id));
      if (it != state->responders.end()) responder = it->second;
    }
  }
  if (!responder) return;  // no answer for ids without a responder
  // The packet and data are captured by value, and the state copy keeps State alive while the task
  // waits.
  Submit(state, sender, "query", static_cast<int>(query_id), [state, responder, query_id, data, packet] {
    AnswerQuery(state, responder, static_cast<int>(query_id), data, packet);
  });
}

void DispatchMessage(const std::shared_ptr<State>& state, const IpcPacket& packet, pid_t sender) {
  IpcEndpoint::Handler handler;
  {
    std::lock_guard lock(state->handlers_mutex);
    const auto it = state->handlers.find(packet.msg_id);
    if (it != state->handlers.end()) handler = it->second;
  }
  // Messages whose id has no handler are dropped without a log line.
  if (!handler) return;
  // A handler's return value is ignored and its exceptions are caught and logged, so none leaves
  // the task.
  Submit(state, sender, "message", packet.msg_id, [handler, packet] {
    try {
      handler(packet);
    } catch (const std::exception& e) {
      base::Log("HandleMessage", "ipc handler of message {} failed: {}", packet.msg_id, e.what());
    } catch (...) {
      base::Log("HandleMessage", "ipc handler of message {} failed", packet.msg_id);
    }
  });
}

void HandleReceived(const std::shared_ptr<State>& state, const ipc::ReceiveResult& received) {
  // Another user's bytes are not even read.
  if (!SenderTrusted(*state, received.sender)) return;
  std::string error;
  // Decoding happens only after the user check; a failed decode is logged with the decoder's
  // error.
  const auto packet = DecodeIpcMessage(received.bytes, &error);
  if (!packet) {
    LOG_LIMITED(state->drop_lines, "ipc message from pid {} dropped: {}", received.sender.pid, error);
    return;
  }
  if (!SenderMatches(*state, *packet, received.sender)) return;

  const std::uint64_t now = NowMicroseconds();
  const std::uint64_t sent = packet->send_time_us.value_or(0);
  // A sender clock ahead of ours gives no latency rather than a wrapped one.
  const std::uint64_t latency = packet->send_time_us && now > sent ? now - sent : 0;
  // Receive statistics count every decoded packet from a matching sender, including ones the
  // filters below drop.
  state->monitor.RecordReceive({packet->from, packet->to, packet->msg_id}, latency);

  if (Filtered(*state, *packet, state->client_type.load())) return;

  IpcEndpoint::Observer observer;
  {
    std::lock_guard lock(state->observer_mutex);
    observer = state->observer;
  }
  // The observer runs on the receive thread before dispatch, so a slow observer delays every later
  // packet.
  if (observer) observer(*packet);

  // A non-empty response_channel makes the packet a query; an empty one is handled as an ordinary
  // message.
  if (packet->response_channel && !packet->response_channel->empty()) {
    DispatchQuery(state, *packet, received.sender.pid);
  } else {
    DispatchMessage(state, *packet, received.sender.pid);
  }
}

void ReceiveLoop(const std::shared_ptr<State>& state) {
  const std::shared_ptr<ipc::Channel> channel = state->channel;
  for (;;) {
    // A status other than the three handled below, such as a wait that ran out, just loops again.
    const ipc::ReceiveResult received = channel->Receive(kIpcReceiveWait);
    // The stopped check follows Receive, so a packet taken during Stop is discarded unhandled.
    if (state->stopped.load()) break;
    if (received.status == ipc::ReceiveStatus::Received) {
      HandleReceived(state, received);
    } else if (received.status == ipc::ReceiveStatus::Oversized) {
      LOG_LIMITED(state->drop_lines, "ipc message from pid {} dropped: longer than {} bytes", received.sender.pid,
                  ipc::kMaxMessageBytes);
    } else if (received.status == ipc::ReceiveStatus::Failed) {
      // A failed receive ends the loop for good; the endpoint stays started but receives nothing
      // more.
      LOG("ipc receive on {} failed; the receiver ends", channel->name());
      break;
    }
  }
  {
    // loop_ended is set under the mutex before the notify, so Stop's predicate wait cannot miss
    // it.
    std::lock_guard lock(state->loop_mutex);
    state->loop_ended = true;
  }
  state->loop_cv.notify_all();
}

}  // namespace

IpcEndpoint& IpcEndpoint::Process() {
  // A function-local static, built on first call and destroyed at exit, where the destructor stops
  // it.
  static IpcEndpoint endpoint;
  return endpoint;
}

IpcEndpoint::IpcEndpoint() : state_(std::make_shared<State>()) {}

IpcEndpoint::~IpcEndpoint() {
  {
    // Ending without Stop saves no statistics, but leaves no thread behind either.
    std::lock_guard lock(lifecycle_mutex_);
    // An endpoint destroyed without an explicit Stop skips saving statistics; Stop still runs so
    // the loop and pool end.
    if (!stop_done_) save_statistics_ = false;
  }
  Stop();
}

bool IpcEndpoint::Start(int client_type) {
  std::lock_guard lock(lifecycle_mutex_);
  // An endpoint cannot be restarted after Stop, and a second Start also returns false.
  if (started_ || stop_done_) return false;
  started_ = true;
  state_->client_type.store(client_type);
  state_->stopped.store(false);
  state_->elevated.store(platform::IsTokenElevated() ? 1 : 0);
  const bool elevated = state_->Elevated();
  const std::string_view name = ClientTypeName(client_type);

  // An UNKNOWN type gets no channel or loop, but still takes a ready mutex named with "UNKNOWN",
  // and Start returns true.
  if (name != kUnknownClientName) {
    auto channel = std::make_shared<ipc::Channel>(std::string(name), elevated);
    std::string error;
    if (channel->Connect(ipc::Mode::Receiver, &error)) {
      // The channel is stored before the thread starts, since ReceiveLoop reads state->channel at
      // once.
      state_->channel = std::move(channel);
      try {
        // The thread captures the shared State, not this, so it can keep running after Stop
        // detaches it.
        loop_ = std::thread([state = state_] { platform::UseSignalStack(); ReceiveLoop(state); });
      } catch (const std::system_error& e) {
        LOG("ipc receiver of {} not started: {}", name, e.what());
        // When the thread cannot be created the channel is dropped and loop_ stays not joinable,
        // so Stop skips the wait.
        state_->channel.reset();
      }
    } else {
      LOG("ipc channel {} not opened: {}", name, error);
    }
  }

  ready_mutex_ = ReadyMutexName(name, elevated);
  const platform::MutexResult ready = platform::CreateNamedMutex(ready_mutex_);
  // Only a mutex created here is released by Stop; one that already existed is left to its other
  // holder.
  holds_ready_mutex_ = ready == platform::MutexResult::Created;
  if (!holds_ready_mutex_) LOG("ipc ready mutex {} not held ({})", ready_mutex_,
                               ready == platform::MutexResult::AlreadyExists ? "another holder" : "failed");
  return true;
}

void IpcEndpoint::Stop() {
  std::lock_guard lock(lifecycle_mutex_);
  if (stop_done_) return;
  stop_done_ = true;
  state_->stopped.store(true);
  // One deadline covers both the loop wait and the pool stop, so the two share kIpcStopWait.
  const auto deadline = std::chrono::steady_clock::now() + kIpcStopWait;

  if (loop_.joinable()) {
    // Interrupt wakes a waiting Receive, so the loop need not wait out kIpcReceiveWait before
    // seeing stopped.
    state_->channel->Interrupt();
    bool ended;
    {
      std::unique_lock loop_lock(state_->loop_mutex);
      ended = state_->loop_cv.wait_until(loop_lock, deadline, [this] { return state_->loop_ended; });
    }
    if (ended) {
      loop_.join();
      // The channel is disconnected only after the join; a detached loop may still be using it.
      state_->channel->Disconnect();
    } else {
      LOG("ipc receiver did not end within {} ms; left to end on its own", kIpcStopWait.count());
      loop_.detach();
    }
  }
  const IpcHandlerPool::StopResult pool = state_->handlers_pool.StopUntil(deadline);
  if (pool.dropped != 0) LOG("{} ipc message(s) not handled: still waiting at stop", pool.dropped);
  if (pool.detached != 0) {
    LOG("{} ipc handler thread(s) still running at stop; left to end on their own", pool.detached);
  }
  if (const std::uint64_t held_back = state_->drop_lines.TakeHeldBack(); held_back != 0) {
    LOG("{} line(s) about dropped ipc messages held back", held_back);
  }
  if (holds_ready_mutex_) platform::ReleaseNamedMutex(ready_mutex_);
  holds_ready_mutex_ = false;
  // Saved only while save_statistics_ is set; the destructor clears it when Stop was not called
  // first.
  if (save_statistics_) state_->monitor.Save();
}

bool IpcEndpoint::Stopped() const { return state_->stopped.load(); }

int IpcEndpoint::ClientType() const { return state_->client_type.load(); }

void IpcEndpoint::SetSaveStatistics(bool save) {
  std::lock_guard lock(lifecycle_mutex_);
  save_statistics_ = save;
}

void IpcEndpoint::SetObserver(Observer observer) {
  std::lock_guard lock(state_->observer_mutex);
  state_->observer = std::move(observer);
}

bool IpcEndpoint::RegisterHandler(int msg_id, Handler handler) {
  std::lock_guard lock(state_->handlers_mutex);
  // emplace leaves an existing entry in place, so the first handler registered for an id is kept.
  return state_->handlers.emplace(msg_id, std::move(handler)).second;
}

bool IpcEndpoint::RegisterResponder(int query_id, Responder responder) {
  std::lock_guard lock(state_->responders_mutex);
  return state_->responders.emplace(query_id, std::move(responder)).second;
}

IpcPacket IpcEndpoint::NewPacket(int to, int msg_id, IpcJson data, bool handle_self_ipc) const {
  IpcPacket packet;
  packet.from = state_->client_type.load();
  packet.to = to;
  packet.msg_id = msg_id;
  packet.data = std::move(data);
  // The receiver answers a query in the namespace uac names (see AnswerQuery).
  packet.uac = state_->Elevated();
  packet.handle_self_ipc = handle_self_ipc;
  packet.unique_id = NewGuidText();
  packet.from_process_id = OwnPid();
  packet.to_process_id = 0;
  return packet;
}

bool IpcEndpoint::Send(IpcPacket packet, std::optional<bool> global) {
  // An unknown target or a stopped endpoint returns before any delivery and is not counted in the
  // statistics.
  if (ClientTypeName(packet.to) == kUnknownClientName) return false;
  if (state_->stopped.load()) return false;
  std::string error;
  const DeliveryResult result = DeliverPacket(packet.to, packet, global, &error);
  // Only Delivered and Failed reach the send statistics; a target without its ready mutex is not
  // counted.
  if (result == DeliveryResult::NotReady || result == DeliveryResult::UnknownTarget) return false;
  const bool delivered = result == DeliveryResult::Delivered;
  state_->monitor.RecordSend({packet.from, packet.to, packet.msg_id}, delivered);
  return delivered;
}

IpcSendTable IpcEndpoint::SendStatistics() const { return state_->monitor.SendTable(); }

IpcRecvTable IpcEndpoint::RecvStatistics() const { return state_->monitor.RecvTable(); }

}  // namespace base
