/*
 * Holds one libcurl transfer to connect, idle and trickle bounds plus a stop flag, through its
 * progress callback. The constructor settles the bounds, Apply resets the per-transfer state and
 * installs the callback, OnProgress aborts the transfer by returning non-zero, and Outcome then
 * tells a stall from a stop by stalled_.
 */
#include "common/net/transfer_watch.h"

#include <algorithm>

#include "platform/network_bounds.h"

namespace net {

namespace {

// A positive request below the bound wins; zero or anything above gives the bound: with a 60000 ms
// bound, 20000 gives 20000, while 0 and 90000 give 60000.
std::chrono::milliseconds Stricter(std::chrono::milliseconds asked, std::chrono::milliseconds bound) {
  return asked.count() > 0 ? std::min(asked, bound) : bound;
}

}  // namespace

TransferWatch::TransferWatch(const StopFlag* stop, std::chrono::milliseconds connect, std::chrono::milliseconds idle)
    : stop_(stop),
      connect_(Stricter(connect, platform::ConnectTimeout())),
      idle_(Stricter(idle, platform::IdleTimeout())) {}

void TransferWatch::Apply(CURL* curl) {
  curl_ = curl;
  // -1 matches no real count, so the first check after connecting records movement.
  moved_ = -1;
  last_move_ = std::chrono::steady_clock::now();
  window_start_ = last_move_;
  window_moved_ = 0;
  stalled_ = false;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_.count()));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TransferWatch::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
}

CURLcode TransferWatch::Outcome(CURLcode code) const {
  if (code != CURLE_ABORTED_BY_CALLBACK) return code;
  return stalled_ ? CURLE_OPERATION_TIMEDOUT : code;
}

int TransferWatch::OnProgress(void* self, curl_off_t, curl_off_t download_now, curl_off_t, curl_off_t upload_now) {
  auto* watch = static_cast<TransferWatch*>(self);
  if (StopRequested(watch->stop_)) return 1;
  // Body counters leave out the header bytes: a server that sent its headers and holds the
  // body has still moved bytes then.
  long header_bytes = 0;
  long request_bytes = 0;
  curl_off_t connect_time = 0;
  curl_easy_getinfo(watch->curl_, CURLINFO_HEADER_SIZE, &header_bytes);
  curl_easy_getinfo(watch->curl_, CURLINFO_REQUEST_SIZE, &request_bytes);
  curl_easy_getinfo(watch->curl_, CURLINFO_CONNECT_TIME_T, &connect_time);
  const curl_off_t moved = download_now + upload_now + header_bytes + request_bytes;
  const auto now = std::chrono::steady_clock::now();
  // Until the connection stands the connect bound is the one that holds.
  if (connect_time == 0 && moved == 0) {
    watch->moved_ = moved;
    watch->last_move_ = watch->window_start_ = now;
    return 0;
  }
  if (moved != watch->moved_) {
    watch->moved_ = moved;
    watch->last_move_ = now;
  }
  if (now - watch->last_move_ >= watch->idle_) {
    watch->stalled_ = true;
    return 1;
  }
  if (now - watch->window_start_ >= watch->idle_) {
    // Example: the window opened with 1000 bytes moved; if, one idle bound later, fewer than
    // kLeastBytesPerIdle more have moved, the transfer is stalled even though bytes kept arriving.
    if (moved - watch->window_moved_ < platform::kLeastBytesPerIdle) {
      watch->stalled_ = true;
      return 1;
    }
    watch->window_start_ = now;
    watch->window_moved_ = moved;
  }
  return 0;
}

}  // namespace net
