#pragma once

#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "veraz/event.h"
#include "veraz/options.h"
#include "veraz/result.h"

namespace veraz {

class EntryHandler;

// Removes what jobs for `target_file_path` leave beside it (temporary file and index),
// for a caller that put the file in place another way. Never call it while a job for
// that target runs.
void RemoveJobFiles(const std::string& target_file_path);

// Segmented, resumable download of one file at a time. Every member may be called from
// any thread at any moment; a job works on a copy of the options taken when it starts,
// so a setter called meanwhile applies to the next job. Callbacks run on the engine's
// threads and must be thread-safe; they may call anything but start and the destructor.
class Veraz {
 public:
  Veraz();
  ~Veraz();  // stops a running job and waits for every thread of the engine
  Veraz(const Veraz&) = delete;
  Veraz& operator=(const Veraz&) = delete;

  // Begins a job and returns at once. Refused (ALREADY_DOWNLOADING, INVALID_URL,
  // INVALID_TARGET_FILE_PATH) the code reaches both the future and result_functor.
  std::shared_future<Result> start(const std::string& url, const std::string& target_file_path,
                                   ResultFunctor result_functor = {}, ProgressFunctor progress_functor = {},
                                   SpeedFunctor speed_functor = {});
  void stop();
  void pause();
  void resume();
  bool running() const;

  // Setters with a checked range return the matching INVALID_* code and leave the
  // option unchanged when the value is out of range:
  //   thread_num            1 .. 100                          INVALID_THREAD_NUM
  //   hash_verify_policy    0 .. 2 (2: never)                 INVALID_HASH_POLICY
  //   slice_policy          0 auto; 1 with value >= 1024 bytes; 2 with value 1 .. 10000
  //                                                           INVALID_SLICE_POLICY
  //   network_conn_timeout  1 .. 600000 ms                    INVALID_NETWORK_CONN_TIMEOUT
  //   min_speed             -1 (off) or 1 .. 2^31-1 bytes/s   INVALID_NETWORK_READ_TIMEOUT
  //   min_speed_duration    0 .. 86400 s                      INVALID_NETWORK_READ_TIMEOUT
  //   fetch_file_info_retry 0 .. 10                           INVALID_FETCH_FILE_INFO_RETRY_TIMES
  Result set_thread_num(int32_t value);
  Result set_hash_verify_policy(int32_t value);
  Result set_slice_policy(int32_t policy, int64_t value = 0);
  Result set_network_conn_timeout(int32_t milliseconds);
  Result set_min_speed(int32_t bytes_per_second);
  Result set_min_speed_duration(int32_t seconds);
  Result set_fetch_file_info_retry(int32_t value);

  // Every exchange waits at most platform::ConnectTimeout() to connect and
  // platform::IdleTimeout() without a byte; network_conn_timeout (every connect) and
  // min_speed over min_speed_duration (slice transfers, the window cut to the idle bound)
  // apply where they are stricter. A stall fails the probe or the slice like any error.
  //
  // interrupted_slice_policy, for the bytes of a transfer that stopped unfinished (all
  // of them passed the answer's checks): 0 (default) keeps them, whether the job was
  // stopped or the transfer failed, and the slice continues after them; 1 drops those
  // of a failed transfer; any other value keeps them.
  //
  // pause and resume act on a running job at any moment; a pause made before the
  // transfer began holds it before its first request for file data.
  //
  // Unchecked options. Values outside their meaning act as the documented neutral value:
  // disk_cache_size <= 0 means no cache, max_speed <= 0 no limit, tmp_file_expired_time
  // < 0 never, slice_max_failed_times <= 1 no retry, an unknown hash_type fails the
  // digest with CALCULATE_HASH_FAILED, an unknown interrupted_slice_policy keeps all.
  void set_check_redirect_url(bool value);
  void set_use_content_md5(bool value);
  void set_use_head(bool value);
  void set_disk_cache_size(int32_t bytes);
  void set_max_speed(int32_t bytes_per_second);
  void set_tmp_file_expired_time(int32_t seconds);
  void set_slice_max_failed_times(int32_t value);
  void set_hash_type(int32_t value);
  void set_hash_value(const std::string& value);
  void set_verbose_functor(VerboseFunctor functor);
  void set_user_stop_event(Event* event);
  void set_http_headers(std::map<std::string, std::string> headers);
  void set_proxy(const std::string& proxy);
  void set_interrupted_slice_policy(int32_t value);
  // Bytes a job may write at most (<= 0: the default bound, kDefaultMaxFileSize).
  void set_max_file_size(int64_t bytes);
  // A digest to compute while the file arrives (hash_type numbering, -1 none); an unknown
  // type fails the job with CALCULATE_HASH_FAILED.
  void set_digest_type(int32_t value);

  // The digest asked for by digest_type, of the file the last job put in place; nothing
  // when that job did not end SUCCESSED (or no digest was asked for) or a job runs.
  std::optional<std::string> digest() const;

  // A copy of the current settings.
  Options options() const;

 private:
  std::shared_future<Result> Refuse(Result result, ResultFunctor functor);
  template <typename Apply>
  void Set(Apply apply);

  // One start (or the destructor) at a time; held while the previous job is waited for,
  // which is why stop, pause, resume and the setters use `mutex_` alone.
  std::mutex start_mutex_;
  std::list<std::future<void>> refusals_;  // guarded by start_mutex_
  // Guards the settings and the current job pointer; never held while waiting for a job.
  mutable std::mutex mutex_;
  Options options_;
  std::shared_ptr<EntryHandler> handler_;
};

}  // namespace veraz
