#include "veraz/entry_handler.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/network_bounds.h"
#include "platform/signal_stack.h"
#include "platform/time_scale.h"
#include "veraz/digest.h"
#include "veraz/engine_log.h"
#include "veraz/slice_plan.h"
#include "veraz/target_file.h"
#include "veraz/tls.h"
#include "veraz/transfer_bounds.h"

namespace veraz {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The ten-second flush and index write, scaled like every fixed pause of the installer.
// Even at scale 0 (tests) it runs at most every 100 ms: the index is synced to disk.
int64_t IndexIntervalMs() {
  const auto scaled = platform::Scaled(std::chrono::milliseconds(10000));
  return std::max<int64_t>(100, scaled.count());
}

// Failed slice starts in a row, with no byte received by any slice meanwhile, after which
// the job gives up (see entry_handler.h).
int BarrenFailureLimit(const Options& options) {
  return std::max(kBarrenFailures, 2 * options.thread_num);
}

size_t DiscardBody(char*, size_t size, size_t count, void* user) {
  // A GET probe only wants the headers: stop at the first body byte.
  *static_cast<bool*>(user) = true;
  (void)size;
  (void)count;
  return 0;
}

size_t ProbeHeader(char* data, size_t size, size_t count, void* user) {
  ParseHeaderLine(std::string_view(data, size * count), *static_cast<FileInfo*>(user));
  return size * count;
}

bool MultiOk(const Options& options, CURLMcode code) {
  if (code == CURLM_OK) return true;
  EngineLog(options, "curl_multi_fdset failed, code: %ld(%s).\n", static_cast<long>(code), curl_multi_strerror(code));
  return false;
}

void LogProbeSetopt(const Options& options, CURLcode code, const char* text) {
  if (code != CURLE_OK) EngineLog(options, "%s failed, return: %ld.\n", text, static_cast<long>(code));
}

}  // namespace

EntryHandler::EntryHandler(std::unique_ptr<Options> options)
    : owned_options_(std::move(options)), options_(owned_options_.get()) {}

EntryHandler::~EntryHandler() {
  Wait();
  if (probe_curl_ != nullptr) curl_easy_cleanup(probe_curl_);
}

void EntryHandler::Wait() {
  std::lock_guard lock(wait_mutex_);
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> EntryHandler::digest() const {
  std::lock_guard lock(state_mutex_);
  return digest_;
}

std::shared_future<Result> EntryHandler::Start() {
  // Flags are reset here, before the thread exists, so a stop right after start is kept.
  options_->stop_event->reset();
  user_stop_ = false;
  paused_ = false;
  state_ = JOB_DOWNLOADING;
  future_ = promise_.get_future().share();
  thread_ = std::thread([this] { platform::UseSignalStack(); Finish(Run()); });
  return future_;
}

void EntryHandler::Stop() {
  {
    std::lock_guard lock(state_mutex_);
    user_stop_ = true;
    options_->stop_event->set();
    state_ = JOB_STOPPED;
  }
  pause_changed_.notify_all();
  WakeUp();
}

void EntryHandler::Pause() {
  {
    std::lock_guard lock(state_mutex_);
    if (state_ == JOB_STOPPED) return;
    paused_ = true;
    state_ = JOB_PAUSED;
  }
  WakeUp();
}

void EntryHandler::Resume() {
  {
    std::lock_guard lock(state_mutex_);
    if (state_ == JOB_STOPPED) return;
    paused_ = false;
    state_ = JOB_DOWNLOADING;
    // Under the lock, as the pause ends: the paused wait wakes with it.
    pause_changed_.notify_all();
  }
  WakeUp();
}

bool EntryHandler::WaitWhilePaused() {
  std::unique_lock lock(state_mutex_);
  bool waited = false;
  while (paused_ && !options_->StopRequested()) {
    waited = true;
    // Resume and stop wake it; the step is for a caller's stop event, which cannot. No
    // predicate here: it would read the ended pause at the time-out and hide a wait that
    // a resume failed to end.
    const bool ran_out = pause_changed_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout;
    ++wait_counts_.waits;
    if (ran_out && !paused_) ++wait_counts_.outlasted_pause;
  }
  return waited;
}

int EntryHandler::WaitMs() const {
  // Asked every round: libcurl's timers change with every run. Its 0 means act now, so
  // nothing is waited for; the caps only bound a wait for its sockets.
  long suggested = -1;
  curl_multi_timeout(multi_, &suggested);
  if (suggested == 0) return 0;
  int wait_ms = suggested < 0 ? 100 : (suggested < 2000 ? static_cast<int>(suggested) : 1000);
  // A caller's stop event cannot wake the poll, so look at it more often.
  if (options_->user_stop_event != nullptr) wait_ms = std::min(wait_ms, 100);
  return wait_ms;
}

CURLMcode EntryHandler::PollMulti(int wait_ms) {
  if (wait_ms <= 0) return CURLM_OK;
  const int64_t start = NowMs();
  int events = 0;
  const CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, wait_ms, &events);
  ++wait_counts_.waits;
  if (mc == CURLM_OK && events == 0 && NowMs() - start >= wait_ms) ++wait_counts_.ran_out;
  return mc;
}

void EntryHandler::WakeUp() {
  std::lock_guard lock(multi_mutex_);
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

Result EntryHandler::Probe(FileInfo& info) {
  const Options& o = *options_;
  if (probe_curl_ == nullptr) {
    probe_curl_ = curl_easy_init();
    if (probe_curl_ == nullptr) return INIT_CURL_FAILED;
  } else {
    curl_easy_reset(probe_curl_);
  }
  CURL* curl = probe_curl_;
  info = FileInfo{};
  bool got_body = false;
  LogProbeSetopt(o, curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L), "curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L)");
  LogProbeSetopt(o, curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L), "curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)");
  LogProbeSetopt(o, curl_easy_setopt(curl, CURLOPT_URL, o.url.c_str()),
                 "curl_easy_setopt(curl, CURLOPT_URL, url.c_str())");
  LogProbeSetopt(o, curl_easy_setopt(curl, CURLOPT_NOBODY, o.use_head ? 1L : 0L),
                 o.use_head ? "curl_easy_setopt(curl, CURLOPT_NOBODY, 1L)" : "curl_easy_setopt(curl, CURLOPT_NOBODY, 0L)");
  LogProbeSetopt(o, curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L),
                 "curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L)");
  ApplyTlsOptions(curl, o);
  ApplyRedirectRules(curl, o.url, o);
  // A server that accepts and then says nothing fails the probe like one that refuses.
  ApplyTransferBounds(curl, o, false);
  LogProbeSetopt(o, curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody),
                 "curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, __WriteBodyCallback)");
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got_body);
  LogProbeSetopt(o, curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ProbeHeader),
                 "curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, __WriteHeaderCallback)");
  LogProbeSetopt(o, curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(&info)),
                 "curl_easy_setopt(curl, CURLOPT_HEADERDATA, (void*)&fileInfo)");
  if (!o.proxy.empty()) {
    LogProbeSetopt(o, curl_easy_setopt(curl, CURLOPT_PROXY, o.proxy.c_str()),
                   "curl_easy_setopt(curl, CURLOPT_PROXY, options_->proxy.c_str())");
  }
  curl_slist* headers = nullptr;
  if (!o.http_headers.empty()) {
    for (const auto& [name, value] : o.http_headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    LogProbeSetopt(o, curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers),
                   "curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerChunk)");
  }

  // Driven through the job's multi handle so that stop wakes it at once.
  CURLcode code = CURLE_OK;
  bool done = false;
  if (curl_multi_add_handle(multi_, curl) != CURLM_OK) {
    code = CURLE_FAILED_INIT;
    done = true;
  }
  while (!done) {
    if (o.StopRequested()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
        code = msg->data.result;
        done = true;
      }
    }
    if (!done && PollMulti(WaitMs()) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi_, curl);
  if (headers != nullptr) curl_slist_free_all(headers);
  if (code == CURLE_WRITE_ERROR && got_body) code = CURLE_OK;
  if (code != CURLE_OK) {
    EngineLog(o, "curl_easy_perform failed, CURLcode: %ld(%s).\n", static_cast<long>(code), curl_easy_strerror(code));
    return FETCH_FILE_INFO_FAILED;
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    info.redirect_url = effective;
  }
  long status = 0;
  code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    EngineLog(o, "Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n", static_cast<long>(code),
              curl_easy_strerror(code));
    return FETCH_FILE_INFO_FAILED;
  }
  if (status != 200 && status != 350) {
    EngineLog(o, "HTTP response code error, code: %ld.\n", status);
    return FETCH_FILE_INFO_FAILED;
  }
  return SUCCESSED;
}

Result EntryHandler::Run() {
  const Options& o = *options_;
  EngineLog(o, "URL: %s.\n", o.url.c_str());
  EngineLog(o, "Thread number: %d.\n", o.thread_num);
  EngineLog(o, "Disk Cache Size: %ld.\n", static_cast<long>(o.disk_cache_size));
  EngineLog(o, "Target file path: %s.\n", o.target_file_path.c_str());
  EngineLog(o, "Fetching file size...\n");

  {
    std::lock_guard lock(multi_mutex_);
    multi_ = curl_multi_init();
  }
  if (multi_ == nullptr) {
    EngineLog(o, "curl_multi_init failed.\n");
    return INIT_CURL_MULTI_FAILED;
  }

  FileInfo info;
  bool probed = false;
  const int attempts = 1 + std::max(0, o.fetch_file_info_retry);
  for (int attempt = 0; attempt < attempts && !o.StopRequested(); ++attempt) {
    if (Probe(info) == SUCCESSED) {
      probed = true;
      break;
    }
    if (o.StopRequested()) break;
    EngineLog(o, attempt + 1 < attempts ? "Fetching file size failed, retry...\n" : "Fetch file size failed.\n");
  }
  if (o.StopRequested()) return CANCELED;
  if (!probed) return FETCH_FILE_INFO_FAILED;

  EngineLog(o, "File size: %lld.\n", static_cast<long long>(info.file_size));
  if (info.file_size > o.max_file_size) {
    // Refused before anything is written: no transfer may write past the bound.
    EngineLog(o, "File size is above the limit: %lld > %lld.\n", static_cast<long long>(info.file_size),
              static_cast<long long>(o.max_file_size));
    return FETCH_FILE_INFO_FAILED;
  }
  if (info.file_size == 0) {
    if (!CreateFixedSizeFile(o.target_file_path, 0)) return CREATE_TARGET_FILE_FAILED;
    if (o.digest_type >= 0) {
      empty_file_digest_ = Digest({}, o.digest_type);
      if (!empty_file_digest_) return CALCULATE_HASH_FAILED;
    }
    return SUCCESSED;
  }
  EngineLog(o, "Content MD5: %s.\n", info.content_md5.c_str());
  EngineLog(o, "Redirect URL: %s.\n", info.redirect_url.c_str());

  slice_manager_ = std::make_shared<SliceManager>(options_, info.redirect_url);
  if (slice_manager_->LoadExistSlice(info.file_size, info.content_md5) != SUCCESSED) {
    slice_manager_->SetFileInfo(info.file_size, info.content_md5);
    const Result made = slice_manager_->MakeSlices(info.accept_ranges);
    if (made != SUCCESSED) return made;
  }
  if (slice_manager_->CheckCompletion(false) == SUCCESSED) {
    EngineLog(o, "All of slices have been downloaded.\n");
    // Verified here too: a complete file left by an earlier job may be the one whose
    // digest failed.
    return slice_manager_->FinishDownload(true, multi_);
  }

  const Result transfer = Transfer();
  digest_handler_.reset();
  if (transfer != SUCCESSED) {
    // Nothing complete to move: the files stay as they are for a later job.
    slice_manager_->StopAndRecord(multi_);
    return transfer;
  }
  EngineLog(o, "Downloading end.\n");
  return slice_manager_->FinishDownload(true, multi_);
}

Result EntryHandler::StartSlice(const std::shared_ptr<Slice>& slice, int64_t cache, int64_t speed) {
  return slice->Start(multi_, cache, speed);
}

void EntryHandler::DriveMulti(int* running) {
  int n = 0;
  curl_multi_perform(multi_, &n);
  if (running != nullptr) *running = n;
}

void EntryHandler::CollectFinished() {
  int left = 0;
  auto& slices = slice_manager_->slices();
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = std::find_if(slices.begin(), slices.end(),
                           [&](const std::shared_ptr<Slice>& s) { return s->curl() == msg->easy_handle; });
    if (it == slices.end()) continue;
    Slice& slice = **it;
    const CURLcode code = msg->data.result;
    if (code != CURLE_OK) {
      EngineLog(*options_, "Slice<%d> download failed %ld(%s).\n", slice.index(), static_cast<long>(code),
                curl_easy_strerror(code));
      slice.set_status(FAILED);
      slice.add_failure();
      if (code == CURLE_RANGE_ERROR) slice.note_range_refused();
    } else if (!slice.open_ended()) {
      if (slice.complete_by_size()) {
        slice.set_status(COMPLETED);
      } else {
        slice.set_status(FAILED);
        slice.add_failure();
      }
    } else if (slice_manager_->file_size() >= 0) {
      // Without ranges but with a known size, a short body is a failure to retry.
      if (slice.done_bytes() == slice_manager_->file_size()) {
        slice.set_status(COMPLETED);
      } else {
        slice.set_status(FAILED);
        slice.add_failure();
      }
    } else {
      slice.set_status(ENDED_UNSIZED);
    }
    const Result stopped = slice.Stop(multi_);
    // A transfer that failed after its last byte arrived (or was cut off for sending more
    // than asked) still filled the slice: nothing is left to fetch.
    const bool filled = slice.open_ended() ? slice.capacity() == slice_manager_->file_size() : slice.complete_by_size();
    if (slice.status() == FAILED && stopped == SUCCESSED && filled) slice.set_status(COMPLETED);
    if (slice.status() == FAILED) CountFailedAttempt();
  }
}

void EntryHandler::CountFailedAttempt() {
  const int64_t received = slice_manager_->received_bytes();
  if (received - received_at_last_failure_ >= platform::kLeastBytesPerIdle) {
    // Some slice received data since the last failure (more than a trickle): the server
    // is still giving.
    received_at_last_failure_ = received;
    barren_failures_ = 0;
    return;
  }
  ++barren_failures_;
}

void EntryHandler::FallBackToOneStream() {
  auto& slices = slice_manager_->slices();
  const bool refused = std::any_of(slices.begin(), slices.end(), [](auto& s) { return s->range_refused(); });
  if (!refused) return;
  // The probe saw no "none", yet the server sends whole files: ranges are useless, so
  // the file is fetched as one stream, as for a server that says so.
  if (slices.size() == 1 && slices[0]->open_ended() && slices[0]->begin() == 0) {
    // Already one stream, whose kept bytes cannot be resumed from: it starts over, its
    // failures still counted.
    if (slices[0]->status() == DOWNLOADING) return;
    EngineLog(*options_, "Server ignored the range request, downloading from the start.\n");
    slices[0]->Abandon(multi_);
    return;
  }
  EngineLog(*options_, "Server ignored the range request, downloading as one stream.\n");
  for (auto& s : slices) s->Abandon(multi_);
  slice_manager_->UseSingleSlice();
}

std::shared_ptr<Slice> EntryHandler::ChooseNextSlice() {
  auto& slices = slice_manager_->slices();
  for (auto& s : slices) {
    if (s->status() == NOT_STARTED) return s;
  }
  for (auto& s : slices) {
    if (s->status() != FAILED) continue;
    if (s->failed_times() < options_->slice_max_failed_times) {
      EngineLog(*options_, "Re-download slice<%d>.\n", s->index());
      return s;
    }
    return nullptr;
  }
  for (auto& s : slices) {
    if (s->status() == DOWNLOADING) return nullptr;
  }
  for (auto& s : slices) {
    if (s->status() != ENDED_UNSIZED) continue;
    if (slice_manager_->file_size() < 0 || slice_manager_->CheckCompletion(false) == SUCCESSED) {
      s->set_status(COMPLETED);
      return nullptr;
    }
    EngineLog(*options_, "Re-download slice<%d>.\n", s->index());
    return s;
  }
  return nullptr;
}

Result EntryHandler::Transfer() {
  const Options& o = *options_;
  auto& slices = slice_manager_->slices();
  const int64_t thread_num = o.thread_num;

  int64_t startable = 0;
  for (auto& s : slices) {
    if (s->status() == NOT_STARTED && !s->complete_by_size()) ++startable;
  }
  const int64_t n = std::min(thread_num, startable);
  int64_t cache = 0;
  int64_t speed = -1;
  if (n > 0) {
    cache = std::max<int64_t>(0, o.disk_cache_size) / n;
    speed = o.max_speed <= 0 ? -1 : o.max_speed / n;
    EngineLog(o, "Disk cache per slice: %lld.\n", static_cast<long long>(cache));
    EngineLog(o, "Max speed per slice: %lld.\n", static_cast<long long>(speed));
  }
  if (thread_num < 1) {
    EngineLog(o, "No available slice.\n");
    return UNKNOWN_ERROR;
  }
  // A pause made before the transfer (while probing, say) holds it before any start.
  WaitWhilePaused();
  if (o.StopRequested()) return SUCCESSED;
  int64_t started = 0;
  while (started < thread_num) {
    auto it = std::find_if(slices.begin(), slices.end(), [](auto& s) { return s->status() == NOT_STARTED; });
    if (it == slices.end()) break;
    (*it)->set_status(QUEUED);
    const Result r = StartSlice(*it, cache, speed);
    if (r != SUCCESSED) {
      EngineLog(o, "Slice<%d> start downloading failed: %s.\n", (*it)->index(), ResultName(r).data());
      return r;
    }
    EngineLog(o, "Slice<%d> start downloading.\n", (*it)->index());
    ++started;
  }
  if (started == 0) {
    EngineLog(o, "No available slice.\n");
    return UNKNOWN_ERROR;
  }

  if (o.progress_functor) progress_handler_ = std::make_unique<ProgressHandler>(options_, slice_manager_);
  if (o.speed_functor) speed_handler_ = std::make_unique<SpeedHandler>(options_, slice_manager_);
  if (slice_manager_->running_digest() != nullptr) {
    digest_handler_ = std::make_unique<DigestHandler>(options_, slice_manager_);
  }

  const int64_t interval = IndexIntervalMs();
  DriveMulti(nullptr);
  EngineLog(o, "Start downloading.\n");
  int64_t last_flush = NowMs();

  const int barren_limit = BarrenFailureLimit(o);
  const int64_t idle_ms = platform::IdleTimeout().count();
  received_seen_ = slice_manager_->received_bytes();
  last_data_ms_ = NowMs();
  // Each pass runs libcurl, collects what it finished and starts what is due before it
  // waits: a slice can end inside the run that started it (a fast peer answers at once),
  // and a wait taken first would sit out its whole length with that work at hand.
  for (;;) {
    // A pause is no silence of the server's.
    if (WaitWhilePaused()) last_data_ms_ = NowMs();
    if (o.StopRequested()) break;
    if (NowMs() - last_flush >= interval) {
      slice_manager_->FlushAllSlices();
      slice_manager_->UpdateIndexFile();
      last_flush = NowMs();
    }
    int running = 0;
    if (!MultiOk(o, curl_multi_perform(multi_, &running))) break;
    if (paused_) continue;
    CollectFinished();
    FallBackToOneStream();
    // A trickle is no data: only the bytes of a live transfer put the give-up off.
    if (const int64_t received = slice_manager_->received_bytes();
        received - received_seen_ >= platform::kLeastBytesPerIdle) {
      received_seen_ = received;
      last_data_ms_ = NowMs();
    }
    // The slices still running are stopped with what they hold.
    if (barren_failures_ >= barren_limit) {
      EngineLog(o, "No data in %d slice starts in a row, giving up.\n", barren_failures_);
      break;
    }
    if (barren_failures_ > 0 && NowMs() - last_data_ms_ >= idle_ms) {
      EngineLog(o, "No data for %lld ms and %d failed slice starts, giving up.\n",
                static_cast<long long>(NowMs() - last_data_ms_), barren_failures_);
      break;
    }
    int64_t active = 0;
    int64_t cache_in_use = 0;
    for (auto& s : slices) {
      if (s->status() == DOWNLOADING) {
        ++active;
        cache_in_use += s->cache_size();
      }
    }
    bool started_one = false;
    if (active < thread_num) {
      if (auto next = ChooseNextSlice()) {
        const int64_t next_cache = SliceCacheShare(o.disk_cache_size, n, cache_in_use);
        const int64_t next_speed = o.max_speed <= 0 ? -1 : o.max_speed / (active + 1);
        const Result r = StartSlice(next, next_cache, next_speed);
        if (r != SUCCESSED) {
          EngineLog(o, "Slice<%d> start downloading failed: %s.\n", next->index(), ResultName(r).data());
          next->set_status(FAILED);
          next->add_failure();
          CountFailedAttempt();
        } else {
          EngineLog(o, "Slice<%d> start downloading.\n", next->index());
        }
        started_one = true;
      }
    }
    if (active == 0 && !started_one) break;
    // A slice just started (or a failed start to retry) is run at once.
    if (started_one) continue;
    if (!MultiOk(o, PollMulti(WaitMs()))) break;
  }
  EngineLog(o, "Waits: %lld, ran their full length: %lld, outlasted a pause: %lld.\n",
            static_cast<long long>(wait_counts_.waits), static_cast<long long>(wait_counts_.ran_out),
            static_cast<long long>(wait_counts_.outlasted_pause));
  return SUCCESSED;
}

Result EntryHandler::Finish(Result outcome) {
  const Options& o = *options_;
  if (outcome != SUCCESSED && (user_stop_ || (o.user_stop_event != nullptr && o.user_stop_event->is_set()))) {
    outcome = CANCELED;
  }
  if (outcome == SUCCESSED) EngineLog(o, "All success!\n");
  {
    std::lock_guard lock(state_mutex_);
    state_ = JOB_STOPPED;
    paused_ = false;
    if (outcome == SUCCESSED) digest_ = slice_manager_ ? slice_manager_->file_digest() : empty_file_digest_;
    options_->stop_event->set();
  }
  digest_handler_.reset();
  speed_handler_.reset();
  progress_handler_.reset();
  if (slice_manager_) slice_manager_->Clear();
  slice_manager_.reset();
  {
    std::lock_guard lock(multi_mutex_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  if (o.result_functor) o.result_functor(outcome);
  promise_.set_value(outcome);
  return outcome;
}

}  // namespace veraz
