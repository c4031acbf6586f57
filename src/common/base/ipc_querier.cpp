/*
 * Runs one query. It builds a message kIpcQueryMsgId packet carrying query_id and data, and opens
 * a fresh response channel as receiver before sending, so the channel exists by the time a peer
 * answers. It then polls that channel in short steps. It stops at the first answer from a trusted
 * sender that decodes as JSON, at the timeout, or when the endpoint stops.
 */
#include "common/base/ipc_querier.h"

#include <algorithm>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/log.h"
#include "kits/ipc/channel.h"
#include "platform/process.h"

namespace base {

IpcQuerier::IpcQuerier(IpcEndpoint& endpoint) : endpoint_(endpoint) {}

IpcQueryResult IpcQuerier::Query(int to, int query_id, IpcJson data, std::chrono::milliseconds timeout,
                                 std::optional<bool> global) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  IpcQueryResult result;

  IpcJson query = IpcJson::object();
  query["query_id"] = query_id;
  query["data"] = std::move(data);
  IpcPacket packet = endpoint_.NewPacket(to, kIpcQueryMsgId, std::move(query), false);
  packet.response_channel = ResponseChannelName();
  if (endpoint_.Stopped()) {
    result.code = kQueryStopped;
    return result;
  }

  // The channel takes the packet's uac flag, false when it is unset.
  ipc::Channel channel(*packet.response_channel, packet.uac.value_or(false));
  std::string error;
  if (!channel.Connect(ipc::Mode::Receiver, &error)) {
    LOG("ipc query {} to {}: response channel not opened: {}", query_id, to, error);
    // Returns the default code kQuerySendFailed, as a failed Send below does too.
    return result;
  }
  if (!endpoint_.Send(std::move(packet), global)) return result;

  for (;;) {
    if (endpoint_.Stopped()) {
      result.code = kQueryStopped;
      return result;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (elapsed >= timeout) {
      result.code = kQueryTimedOut;
      return result;
    }
    // Each wait lasts at most kQueryStep, so a stop is noticed between waits; a 2500 ms timeout
    // waits 1000, 1000, then 500 ms.
    const ipc::ReceiveResult received = channel.Receive(std::min(kQueryStep, timeout - elapsed));
    if (received.status == ipc::ReceiveStatus::Failed) {
      // A failed receive ends the query as timed out, not as a send failure.
      result.code = kQueryTimedOut;
      return result;
    }
    if (received.status != ipc::ReceiveStatus::Received) continue;
    // An ignored message does not restart the clock; the wait goes on against the time left from
    // start.
    if (!ipc::SenderTrusted(received.sender)) {
      LOG("ipc answer to query {} ignored: sender runs as user {}", query_id, received.sender.uid);
      continue;
    }
    auto answer = DecodeIpcJson(received.bytes, &error);
    if (!answer) {
      LOG("ipc answer to query {} ignored: {}", query_id, error);
      continue;
    }
    result.code = kQueryAnswered;
    result.answer = std::move(*answer);
    return result;
  }
}

}  // namespace base
