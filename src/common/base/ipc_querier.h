#pragma once
// A request/response exchange over IPC: the query goes to a client type as message 9999
// with {"query_id", "data"} and the name of a fresh response channel; the first message
// on that channel is the answer (a bare JSON value).

#include <chrono>
#include <optional>

#include "common/base/ipc_packet.h"

namespace base {

class IpcEndpoint;

inline constexpr int kQueryAnswered = 0;
inline constexpr int kQuerySendFailed = 2;
inline constexpr int kQueryTimedOut = 3;
inline constexpr int kQueryStopped = 4;

// How often a waiting query looks at the endpoint's stopped flag.
inline constexpr std::chrono::milliseconds kQueryStep{1000};

struct IpcQueryResult {
  int code = kQuerySendFailed;
  IpcJson answer;
};

class IpcQuerier {
 public:
  explicit IpcQuerier(IpcEndpoint& endpoint);

  // Blocks up to `timeout` (callers that must not block run it on a worker). `global` as
  // for IpcEndpoint::Send. Answers from another user who is not root, and answers that
  // are not JSON, are ignored.
  IpcQueryResult Query(int to, int query_id, IpcJson data, std::chrono::milliseconds timeout,
                       std::optional<bool> global = std::nullopt);

 private:
  IpcEndpoint& endpoint_;
};

}  // namespace base
