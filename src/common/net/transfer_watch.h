#pragma once
// Holds one libcurl transfer to the network bounds: platform::ConnectTimeout() to connect,
// platform::IdleTimeout() with no byte moving either way (header bytes count), and no
// whole idle bound in which fewer than platform::kLeastBytesPerIdle bytes moved (a
// trickle); and ends it early once its stop flag is set. libcurl runs the check about once a second, also while
// nothing arrives, so a stop or a stall ends the transfer within about a second.

#include <atomic>
#include <chrono>

#include <curl/curl.h>

namespace net {

// Set by another thread to end the exchanges that watch it.
using StopFlag = std::atomic<bool>;

inline bool StopRequested(const StopFlag* stop) { return stop != nullptr && stop->load(); }

class TransferWatch {
 public:
  // A non-zero `connect` or `idle` stricter than the platform bound holds instead of it.
  explicit TransferWatch(const StopFlag* stop = nullptr, std::chrono::milliseconds connect = {},
                         std::chrono::milliseconds idle = {});
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

  // Sets the connect bound and the check on `curl`; the watch must outlive the transfer.
  void Apply(CURL* curl);

  // The transfer's result as the exchange reports it: a stall is CURLE_OPERATION_TIMEDOUT,
  // a stop CURLE_ABORTED_BY_CALLBACK.
  CURLcode Outcome(CURLcode code) const;

 private:
  static int OnProgress(void* self, curl_off_t download_total, curl_off_t download_now, curl_off_t upload_total,
                        curl_off_t upload_now);

  const StopFlag* stop_;
  std::chrono::milliseconds connect_;
  std::chrono::milliseconds idle_;
  CURL* curl_ = nullptr;
  curl_off_t moved_ = -1;
  std::chrono::steady_clock::time_point last_move_;
  // The idle bound's window in which a trickle is measured: its start and what had moved.
  std::chrono::steady_clock::time_point window_start_;
  curl_off_t window_moved_ = 0;
  bool stalled_ = false;
};

}  // namespace net
