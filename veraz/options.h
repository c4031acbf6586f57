#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "veraz/event.h"
#include "veraz/result.h"

namespace veraz {

using ResultFunctor = std::function<void(Result)>;
using ProgressFunctor = std::function<void(int64_t total, int64_t downloaded)>;
using SpeedFunctor = std::function<void(int64_t bytes_per_second)>;
using VerboseFunctor = std::function<void(const std::string&)>;

// Largest body taken from a server that does not say how large the file is, unless the
// caller sets a bound of its own: without one a body that never ends would fill the disk.
inline constexpr int64_t kDefaultMaxFileSize = int64_t{16} << 30;

// Everything one job reads. Veraz keeps the settings; each job works on a copy taken when
// it starts, so a setter never changes what a running job sees.
struct Options {
  bool check_redirect_url = true;
  bool use_content_md5 = false;
  bool use_head = true;
  int32_t thread_num = 1;
  int32_t disk_cache_size = 20971520;
  int32_t max_speed = -1;
  int32_t min_speed = -1;
  int32_t min_speed_duration = 0;
  int32_t tmp_file_expired_time = -1;
  int32_t fetch_file_info_retry = 1;
  int32_t network_conn_timeout = 3000;
  int32_t slice_max_failed_times = 3;
  int32_t slice_policy = 0;
  int64_t slice_policy_value = 0;
  int32_t hash_verify_policy = 0;
  int32_t hash_type = 0;
  std::string hash_value;
  ResultFunctor result_functor;
  ProgressFunctor progress_functor;
  SpeedFunctor speed_functor;
  VerboseFunctor verbose_functor;
  std::shared_ptr<Event> stop_event = std::make_shared<Event>(true);
  Event* user_stop_event = nullptr;
  std::string url;
  std::string target_file_path;
  std::map<std::string, std::string> http_headers;
  std::string proxy;
  int32_t interrupted_slice_policy = 0;
  // No transfer writes more than this many bytes; a server announcing a larger file is
  // refused before anything is fetched.
  int64_t max_file_size = kDefaultMaxFileSize;
  // A digest (hash_type numbering) the job computes of the file while its bytes arrive,
  // read afterwards through Veraz::digest(); -1 for none.
  int32_t digest_type = -1;

  // True when stop_event or the caller's user_stop_event is set.
  bool StopRequested() const {
    return stop_event->is_set() || (user_stop_event != nullptr && user_stop_event->is_set());
  }
};

// Digest kinds of hash_type.
enum HashType : int32_t { HASH_MD5 = 0, HASH_CRC32 = 1, HASH_SHA1 = 2, HASH_SHA256 = 3 };

}  // namespace veraz
