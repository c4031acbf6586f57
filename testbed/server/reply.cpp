#include "testbed/server/reply.h"

#include <algorithm>
#include <chrono>

namespace testbed {
namespace {

constexpr size_t kChunk = 64 * 1024;

// Transfer state of one body, shared by the calls of the content provider.
struct Transfer {
  Reply reply;
  uint64_t advertised = 0;
  std::optional<uint64_t> reset_after;
  bool rst = false;
  bool hold = false;
  std::optional<uint64_t> stall_after;
  std::chrono::milliseconds stall{0};
  bool stall_close = false;
  bool stalled = false;
  std::optional<uint64_t> rate;
  std::chrono::steady_clock::time_point started;
  bool clock_started = false;
  uint64_t sent = 0;
  std::shared_ptr<RequestEntry> entry;
  FaultWaits waits;
  std::vector<char> buffer;

  // Cuts the body short: a close, or a reset when the fault asks for one.
  bool Cut() const {
    if (rst) waits.connection.Reset();
    return false;
  }

  // Sends the whole body (or as much as the fault allows) in one call; true only when
  // the answer ended as advertised.
  bool Pump(httplib::DataSink& sink) {
    if (!clock_started) {
      started = std::chrono::steady_clock::now();
      clock_started = true;
    }
    // Held before the first body byte until the client leaves, the fault is cleared or
    // the server stops; the body never comes.
    if (hold) {
      waits.Forever();
      return false;
    }
    buffer.resize(kChunk);
    while (sent < reply.length) {
      if (waits.shutdown->triggered()) return false;
      uint64_t chunk = std::min<uint64_t>(kChunk, reply.length - sent);
      if (reset_after) {
        if (sent >= *reset_after) return Cut();
        chunk = std::min(chunk, *reset_after - sent);
      }
      if (stall_after && !stalled) {
        if (sent >= *stall_after) {
          stalled = true;
          if (!waits.Until(std::chrono::steady_clock::now() + stall)) return false;
          if (stall_close) return Cut();
          continue;
        }
        chunk = std::min(chunk, *stall_after - sent);
      }
      if (rate) {
        chunk = std::min<uint64_t>(chunk, std::max<uint64_t>(1, *rate / 20));
        auto due = started + std::chrono::microseconds(sent * 1000000 / *rate);
        if (!waits.Until(due)) return false;
      }
      int64_t got = reply.source->Read(reply.offset + sent, buffer.data(), chunk);
      if (got <= 0) return false;  // the file shrank or failed under us
      // Counted before the write, so a client that has the bytes finds them counted.
      entry->bytes_sent += static_cast<uint64_t>(got);
      if (!sink.write(buffer.data(), static_cast<size_t>(got))) {
        entry->bytes_sent -= static_cast<uint64_t>(got);
        return false;
      }
      sent += static_cast<uint64_t>(got);
    }
    // Advertising more than was sent: close early so the client sees a short body.
    return sent >= advertised;
  }
};

}  // namespace

Reply Reply::Empty(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Reply::Text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.length = body.size();
  r.source = TextBody(std::move(body));
  return r;
}

void Emit(Reply reply, const Fault* fault, const std::shared_ptr<RequestEntry>& entry,
          const FaultWaits& waits, httplib::Response& res) {
  res.status = reply.status;
  entry->status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (!reply.source) reply.length = 0;

  auto transfer = std::make_shared<Transfer>();
  transfer->advertised = reply.length;
  if (fault) {
    if (fault->wrong_length) transfer->advertised = *fault->wrong_length;
    transfer->reset_after = fault->reset_after_bytes;
    transfer->stall_after = fault->stall_after_bytes;
    transfer->stall = std::chrono::milliseconds(fault->stall_ms);
    transfer->stall_close = fault->stall_close;
    transfer->rate = fault->rate_bytes_per_sec;
    transfer->rst = fault->rst;
    transfer->hold = fault->hold == Hold::kAfterHeaders;
  }
  if (transfer->advertised == 0 && !transfer->hold) {
    // Nothing to advertise: httplib writes "Content-Length: 0" for an empty body.
    if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
    return;
  }
  std::string content_type =
      reply.content_type.empty() ? "application/octet-stream" : reply.content_type;
  transfer->reply = std::move(reply);
  transfer->entry = entry;
  transfer->waits = waits;
  // An empty answer held after its headers says it has a body: chunked, as an unsized one.
  if (fault && (fault->unsized || transfer->advertised == 0)) {
    // No length: the body is chunked and ends when the source does.
    res.set_chunked_content_provider(content_type, [transfer](size_t /*offset*/, httplib::DataSink& sink) {
      if (!transfer->Pump(sink)) return false;
      sink.done();
      return true;
    });
    return;
  }
  res.set_content_provider(
      transfer->advertised, content_type,
      [transfer](size_t /*offset*/, size_t /*length*/, httplib::DataSink& sink) {
        return transfer->Pump(sink);
      });
}

}  // namespace testbed
