#include "veraz/veraz.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "platform/text.h"
#include "veraz/entry_handler.h"
#include "veraz/target_path.h"

namespace veraz {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}


Result SetWithin(int32_t& field, int32_t value, int32_t low, int32_t high, Result refused) {
  if (value < low || value > high) return refused;
  field = value;
  return SUCCESSED;
}

}  // namespace

Veraz::Veraz() { GlobalInit(); }

Veraz::~Veraz() {
  std::shared_ptr<EntryHandler> handler;
  {
    std::lock_guard lock(mutex_);
    if (handler_) handler_->Stop();
    handler = std::move(handler_);
  }
  handler.reset();  // joins the job thread
  for (auto& f : refusals_) f.wait();
}

std::shared_future<Result> Veraz::Refuse(Result result, ResultFunctor functor) {
  // Drop refusals whose callback already ran.
  refusals_.remove_if([](std::future<void>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  auto promise = std::make_shared<std::promise<Result>>();
  std::shared_future<Result> future = promise->get_future().share();
  refusals_.push_back(std::async(std::launch::async, [promise, result, functor = std::move(functor)] {
    if (functor) functor(result);
    promise->set_value(result);
  }));
  return future;
}

std::shared_future<Result> Veraz::start(const std::string& url, const std::string& target_file_path,
                                        ResultFunctor result_functor, ProgressFunctor progress_functor,
                                        SpeedFunctor speed_functor) {
  std::lock_guard lock(mutex_);
  if (handler_ && handler_->state() != JOB_STOPPED) return Refuse(ALREADY_DOWNLOADING, std::move(result_functor));
  if (url.empty()) return Refuse(INVALID_URL, std::move(result_functor));
  const std::optional<std::string> target = ValidateTargetPath(target_file_path);
  if (!target) return Refuse(INVALID_TARGET_FILE_PATH, std::move(result_functor));

  handler_.reset();  // waits for the previous job's thread before its options change
  options_.url = std::string(platform::TrimAscii(url));
  options_.target_file_path = *target;
  options_.result_functor = std::move(result_functor);
  options_.progress_functor = std::move(progress_functor);
  options_.speed_functor = std::move(speed_functor);
  handler_ = std::make_shared<EntryHandler>(&options_);
  return handler_->Start();
}

void Veraz::stop() {
  std::lock_guard lock(mutex_);
  if (handler_) handler_->Stop();
}

void Veraz::pause() {
  std::lock_guard lock(mutex_);
  if (handler_) handler_->Pause();
}

void Veraz::resume() {
  std::lock_guard lock(mutex_);
  if (handler_) handler_->Resume();
}

bool Veraz::running() const {
  std::lock_guard lock(mutex_);
  return handler_ && handler_->state() != JOB_STOPPED;
}

Result Veraz::set_thread_num(int32_t value) {
  return SetWithin(options_.thread_num, value, 1, 100, INVALID_THREAD_NUM);
}

Result Veraz::set_hash_verify_policy(int32_t value) {
  return SetWithin(options_.hash_verify_policy, value, 0, 2, INVALID_HASH_POLICY);
}

Result Veraz::set_slice_policy(int32_t policy, int64_t value) {
  const bool ok = policy == 0 || (policy == 1 && value >= 1024) || (policy == 2 && value >= 1 && value <= 10000);
  if (!ok) return INVALID_SLICE_POLICY;
  options_.slice_policy = policy;
  options_.slice_policy_value = value;
  return SUCCESSED;
}

Result Veraz::set_network_conn_timeout(int32_t milliseconds) {
  return SetWithin(options_.network_conn_timeout, milliseconds, 1, 600000, INVALID_NETWORK_CONN_TIMEOUT);
}

Result Veraz::set_min_speed(int32_t bytes_per_second) {
  if (bytes_per_second != -1 && bytes_per_second < 1) return INVALID_NETWORK_READ_TIMEOUT;
  options_.min_speed = bytes_per_second;
  return SUCCESSED;
}

Result Veraz::set_min_speed_duration(int32_t seconds) {
  return SetWithin(options_.min_speed_duration, seconds, 0, 86400, INVALID_NETWORK_READ_TIMEOUT);
}

Result Veraz::set_fetch_file_info_retry(int32_t value) {
  return SetWithin(options_.fetch_file_info_retry, value, 0, 10, INVALID_FETCH_FILE_INFO_RETRY_TIMES);
}

void Veraz::set_check_redirect_url(bool value) { options_.check_redirect_url = value; }
void Veraz::set_use_content_md5(bool value) { options_.use_content_md5 = value; }
void Veraz::set_use_head(bool value) { options_.use_head = value; }
void Veraz::set_disk_cache_size(int32_t bytes) { options_.disk_cache_size = bytes; }
void Veraz::set_max_speed(int32_t bytes_per_second) { options_.max_speed = bytes_per_second; }
void Veraz::set_tmp_file_expired_time(int32_t seconds) { options_.tmp_file_expired_time = seconds; }
void Veraz::set_slice_max_failed_times(int32_t value) { options_.slice_max_failed_times = value; }
void Veraz::set_hash_type(int32_t value) { options_.hash_type = value; }
void Veraz::set_hash_value(const std::string& value) { options_.hash_value = value; }
void Veraz::set_verbose_functor(VerboseFunctor functor) { options_.verbose_functor = std::move(functor); }
void Veraz::set_user_stop_event(Event* event) { options_.user_stop_event = event; }
void Veraz::set_http_headers(std::map<std::string, std::string> headers) { options_.http_headers = std::move(headers); }
void Veraz::set_proxy(const std::string& proxy) { options_.proxy = proxy; }
void Veraz::set_interrupted_slice_policy(int32_t value) { options_.interrupted_slice_policy = value; }

}  // namespace veraz
