/*
 * Runs one download job at a time: start validates the request, builds a per-job copy of the
 * settings and hands it to an EntryHandler. start_mutex_ serialises start and the destructor,
 * which may block on a previous job. mutex_ guards options_ and handler_ only briefly, so stop,
 * pause, resume, setters and callbacks never wait behind a job. A refused start still reports
 * through a background task, giving the caller the same future-and-callback path as a real job.
 */
#include "veraz/veraz.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/signal_stack.h"
#include "platform/text.h"
#include "veraz/entry_handler.h"
#include "veraz/target_path.h"

namespace veraz {

namespace {

// curl_global_init must run before handles are used; call_once runs it exactly once even when
// several objects are constructed concurrently.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}


// Stores value only when low <= value <= high. For thread_num, 0 or 101 returns INVALID_THREAD_NUM
// and leaves the field unchanged.
Result SetWithin(int32_t& field, int32_t value, int32_t low, int32_t high, Result refused) {
  if (value < low || value > high) return refused;
  field = value;
  return SUCCESSED;
}

}  // namespace

void RemoveJobFiles(const std::string& target_file_path) {
  // The same validation as start is applied, so the removed names match those a job would use; a
  // refused path removes nothing.
  const std::optional<std::string> target = ValidateTargetPath(target_file_path);
  if (!target) return;
  // Links are removed as links, never followed.
  std::remove(TempFilePathFor(*target).c_str());
  std::remove(IndexFilePathFor(*target).c_str());
  platform::RemoveLeftoverTemporaries(IndexFilePathFor(*target));
}

Veraz::Veraz() { GlobalInit(); }

// Holding start_mutex_ keeps any start from installing a new handler during teardown.
Veraz::~Veraz() {
  std::lock_guard start_lock(start_mutex_);
  std::shared_ptr<EntryHandler> handler;
  {
    std::lock_guard lock(mutex_);
    if (handler_) handler_->Stop();
    handler = std::move(handler_);
  }
  // Waited for without mutex_: the job's callbacks may still call stop or pause.
  handler.reset();
  for (auto& f : refusals_) f.wait();
}

std::shared_future<Result> Veraz::Refuse(Result result, ResultFunctor functor) {
  // Drop refusals whose callback already ran.
  refusals_.remove_if([](std::future<void>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  auto promise = std::make_shared<std::promise<Result>>();
  std::shared_future<Result> future = promise->get_future().share();
  // The future from std::async is kept in refusals_ because destroying it would block until the
  // task ends. The callback runs before the shared future is set, and never on the caller's
  // thread.
  refusals_.push_back(std::async(std::launch::async, [promise, result, functor = std::move(functor)] {
    platform::UseSignalStack();
    if (functor) functor(result);
    promise->set_value(result);
  }));
  return future;
}

std::shared_future<Result> Veraz::start(const std::string& url, const std::string& target_file_path,
                                        ResultFunctor result_functor, ProgressFunctor progress_functor,
                                        SpeedFunctor speed_functor) {
  std::lock_guard start_lock(start_mutex_);
  std::shared_ptr<EntryHandler> previous;
  {
    std::lock_guard lock(mutex_);
    // A job not yet JOB_STOPPED blocks a new start; a stopped handler is kept in previous so it
    // can be waited for below.
    if (handler_ && handler_->state() != JOB_STOPPED) return Refuse(ALREADY_DOWNLOADING, std::move(result_functor));
    previous = handler_;
  }
  if (url.empty()) return Refuse(INVALID_URL, std::move(result_functor));
  const std::optional<std::string> target = ValidateTargetPath(target_file_path);
  if (!target) return Refuse(INVALID_TARGET_FILE_PATH, std::move(result_functor));

  // A stopped job may still be writing its index and temporary file, which the next job
  // may share: it ends first. Waited for without mutex_, which its callbacks may need.
  if (previous) previous->Wait();
  previous.reset();

  std::lock_guard lock(mutex_);
  // Each job gets its own copy of options_ and a new stop event, so later setters and stops of
  // older jobs do not reach it.
  auto job = std::make_unique<Options>(options_);
  job->stop_event = std::make_shared<Event>(true);
  job->url = std::string(platform::TrimAscii(url));
  job->target_file_path = *target;
  job->result_functor = std::move(result_functor);
  job->progress_functor = std::move(progress_functor);
  job->speed_functor = std::move(speed_functor);
  // The trimmed URL and normalised path also go into options_, so options() shows the last started
  // job's target.
  options_.url = job->url;
  options_.target_file_path = job->target_file_path;
  handler_ = std::make_shared<EntryHandler>(std::move(job));
  return handler_->Start();
}

void Veraz::stop() {
  std::shared_ptr<EntryHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler->Stop();
}

void Veraz::pause() {
  std::shared_ptr<EntryHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler->Pause();
}

void Veraz::resume() {
  std::shared_ptr<EntryHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler->Resume();
}

bool Veraz::running() const {
  std::lock_guard lock(mutex_);
  return handler_ && handler_->state() != JOB_STOPPED;
}

std::optional<std::string> Veraz::digest() const {
  std::lock_guard lock(mutex_);
  if (!handler_ || handler_->state() != JOB_STOPPED) return std::nullopt;
  return handler_->digest();
}

Options Veraz::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

template <typename Apply>
void Veraz::Set(Apply apply) {
  std::lock_guard lock(mutex_);
  apply(options_);
}

Result Veraz::set_thread_num(int32_t value) {
  Result r = SUCCESSED;
  // SetWithin runs inside Set under mutex_, so the check and the store happen together; r carries
  // the code out of the lambda.
  Set([&](Options& o) { r = SetWithin(o.thread_num, value, 1, 100, INVALID_THREAD_NUM); });
  return r;
}

Result Veraz::set_hash_verify_policy(int32_t value) {
  Result r = SUCCESSED;
  Set([&](Options& o) { r = SetWithin(o.hash_verify_policy, value, 0, 2, INVALID_HASH_POLICY); });
  return r;
}

Result Veraz::set_slice_policy(int32_t policy, int64_t value) {
  // Policy 0 ignores value. For example, policy 1 with 512, or policy 2 with 0, is refused and
  // nothing changes.
  const bool ok = policy == 0 || (policy == 1 && value >= 1024) || (policy == 2 && value >= 1 && value <= 10000);
  if (!ok) return INVALID_SLICE_POLICY;
  Set([&](Options& o) {
    o.slice_policy = policy;
    o.slice_policy_value = value;
  });
  return SUCCESSED;
}

Result Veraz::set_network_conn_timeout(int32_t milliseconds) {
  Result r = SUCCESSED;
  Set([&](Options& o) {
    r = SetWithin(o.network_conn_timeout, milliseconds, 1, 600000, INVALID_NETWORK_CONN_TIMEOUT);
  });
  return r;
}

Result Veraz::set_min_speed(int32_t bytes_per_second) {
  // -1 switches the rule off; 0 and other negatives are refused.
  if (bytes_per_second != -1 && bytes_per_second < 1) return INVALID_NETWORK_READ_TIMEOUT;
  Set([&](Options& o) { o.min_speed = bytes_per_second; });
  return SUCCESSED;
}

Result Veraz::set_min_speed_duration(int32_t seconds) {
  Result r = SUCCESSED;
  Set([&](Options& o) { r = SetWithin(o.min_speed_duration, seconds, 0, 86400, INVALID_NETWORK_READ_TIMEOUT); });
  return r;
}

Result Veraz::set_fetch_file_info_retry(int32_t value) {
  Result r = SUCCESSED;
  Set([&](Options& o) {
    r = SetWithin(o.fetch_file_info_retry, value, 0, 10, INVALID_FETCH_FILE_INFO_RETRY_TIMES);
  });
  return r;
}

void Veraz::set_check_redirect_url(bool value) { Set([&](Options& o) { o.check_redirect_url = value; }); }
void Veraz::set_use_content_md5(bool value) { Set([&](Options& o) { o.use_content_md5 = value; }); }
void Veraz::set_use_head(bool value) { Set([&](Options& o) { o.use_head = value; }); }
void Veraz::set_disk_cache_size(int32_t bytes) { Set([&](Options& o) { o.disk_cache_size = bytes; }); }
void Veraz::set_max_speed(int32_t bytes_per_second) { Set([&](Options& o) { o.max_speed = bytes_per_second; }); }
void Veraz::set_tmp_file_expired_time(int32_t seconds) { Set([&](Options& o) { o.tmp_file_expired_time = seconds; }); }
void Veraz::set_slice_max_failed_times(int32_t value) { Set([&](Options& o) { o.slice_max_failed_times = value; }); }
void Veraz::set_hash_type(int32_t value) { Set([&](Options& o) { o.hash_type = value; }); }
void Veraz::set_hash_value(const std::string& value) { Set([&](Options& o) { o.hash_value = value; }); }
void Veraz::set_verbose_functor(VerboseFunctor functor) {
  Set([&](Options& o) { o.verbose_functor = std::move(functor); });
}
void Veraz::set_user_stop_event(Event* event) { Set([&](Options& o) { o.user_stop_event = event; }); }
void Veraz::set_http_headers(std::map<std::string, std::string> headers) {
  Set([&](Options& o) { o.http_headers = std::move(headers); });
}
void Veraz::set_proxy(const std::string& proxy) { Set([&](Options& o) { o.proxy = proxy; }); }
void Veraz::set_interrupted_slice_policy(int32_t value) { Set([&](Options& o) { o.interrupted_slice_policy = value; }); }
void Veraz::set_max_file_size(int64_t bytes) {
  // Passing 0 or a negative value restores kDefaultMaxFileSize instead of storing a non-positive
  // bound.
  Set([&](Options& o) { o.max_file_size = bytes > 0 ? bytes : kDefaultMaxFileSize; });
}
void Veraz::set_digest_type(int32_t value) { Set([&](Options& o) { o.digest_type = value; }); }

}  // namespace veraz
