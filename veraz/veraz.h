#pragma once

#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "veraz/event.h"
#include "veraz/options.h"
#include "veraz/result.h"

namespace veraz {

class EntryHandler;

// Segmented, resumable download of one file at a time. Options may only be changed
// while no job runs. Callbacks run on the engine's threads and must be thread-safe;
// they may call stop, pause and resume, but not start or the destructor.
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

  const Options& options() const { return options_; }

 private:
  std::shared_future<Result> Refuse(Result result, ResultFunctor functor);

  Options options_;
  std::shared_ptr<EntryHandler> handler_;
  mutable std::mutex mutex_;  // serialises start/stop/pause/resume
  std::list<std::future<void>> refusals_;
};

}  // namespace veraz
