#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testbed {

// How a fault keeps an answer back until the client leaves, the fault is cleared or the
// server stops; the connection is then closed.
enum class Hold {
  kNone,
  kBeforeHeaders,  // not a byte of the answer, not even its status line
  kAfterHeaders,   // status line and headers, then not a byte of the body
};

// What a fault does to one answer. Several effects may be combined in one fault.
struct Fault {
  std::optional<int> status;             // answer this status (with `body` if given)
  std::optional<nlohmann::json> body;    // body for `status`
  bool empty_body = false;               // 200 with nothing
  bool bad_json = false;                 // 200 with a body that does not parse
  std::optional<int64_t> delay_ms;       // wait before answering
  std::optional<uint64_t> reset_after_bytes;
  bool rst = false;                      // a cut (reset_after_bytes, stall_then close) is a TCP reset
  Hold hold = Hold::kNone;
  std::optional<uint64_t> stall_after_bytes;
  int64_t stall_ms = 0;
  bool stall_close = false;              // close instead of going on after the stall
  std::optional<uint64_t> rate_bytes_per_sec;
  std::optional<std::string> redirect;   // Location of a redirect answer
  int redirect_status = 302;
  bool no_range = false;                 // ignore Range, whole file, no Accept-Ranges
  bool accept_ranges_none = false;       // with no_range: say "Accept-Ranges: none"
  std::optional<int> head_status;        // status for HEAD requests only
  std::optional<uint64_t> wrong_length;  // Content-Length advertised instead of the real one
  std::optional<uint64_t> huge_body_bytes;
  bool unsized = false;                  // no Content-Length: the body is sent chunked
  std::optional<uint64_t> range_shift;   // a ranged answer sends the bytes this much further on

  std::optional<std::string> method;     // only requests of this method
  std::optional<int64_t> times;          // only the next N matching requests

  uint64_t taken_at = 0;                 // set by FaultTable::Take, for FaultTable::Cleared
};

// Reads a fault object; on error returns nullopt with a reason in *error.
std::optional<Fault> ParseFault(const nlohmann::json& value, std::string* error);

// Faults by exact path. Faults of one path are kept in the order they were set; a
// request takes the first whose method matches, and a counted fault is used up.
class FaultTable {
 public:
  void Add(const std::string& path, Fault fault);
  void ClearPath(const std::string& path);
  void Clear();
  std::optional<Fault> Take(const std::string& path, const std::string& method);
  // Whether `path` was cleared (or every fault was) since `fault` was taken: a fault
  // still holding its connection lets go then.
  bool Cleared(const std::string& path, const Fault& fault);

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Fault>> faults_;
  uint64_t generation_ = 0;  // counts the clears
  uint64_t all_cleared_at_ = 0;
  std::map<std::string, uint64_t> path_cleared_at_;
};

}  // namespace testbed
