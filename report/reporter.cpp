/*
 * Queues events from any thread and hands them, in order, to the report client on one worker
 * thread. Report copies the sink and worker under the mutex and calls them outside it. A set sink
 * takes every event; otherwise the worker queues it; otherwise the client gets it on the caller's
 * thread. Shutdown swaps the worker out before stopping it, so events reported during the stop
 * bypass the queue.
 */
#include "report/reporter.h"
#include "platform/signal_stack.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace vantrel_report {

struct ReportTask {
  std::string event_code;
  Params params;
};

// The queue and its one thread. Stopping lets the thread pass every queued event on first.
class ReportWorker {
 public:
  // thread_ is declared last, so it starts only after mutex_, wake_, stop_ and queue_ exist;
  // declaring it earlier would let Run use unbuilt members.
  ReportWorker() : thread_([this] { platform::UseSignalStack(); Run(); }) {}
  ~ReportWorker() { Stop(); }

  // False once the worker is stopping: the caller reports the event itself.
  bool Push(ReportTask task) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return false;
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // A stop with tasks still queued keeps the loop going until the queue is empty, so Stop
      // drains the queue instead of discarding it.
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left
      ReportTask task = std::move(queue_.front());
      queue_.pop_front();
      // Unlocked for the client call, so Push never waits on a report in progress.
      lock.unlock();
      brevox::BrevoxClient::Report(task.event_code, task.params, 0);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::deque<ReportTask> queue_;
  std::thread thread_;
};

Reporter& Reporter::Instance() {
  static Reporter instance;
  return instance;
}

void Reporter::Init(const brevox::BrevoxConfig& config, const brevox::Params& params,
                    const brevox::ParamGetters& getters) {
  brevox::BrevoxClient::InitSDK(config);
  brevox::BrevoxClient::set_common_params(params);
  brevox::BrevoxClient::set_common_param_getters(getters);
  auto worker = std::make_shared<ReportWorker>();
  std::lock_guard lock(mutex_);
  worker_ = std::move(worker);
}

void Reporter::Report(const std::string& event_code, const Params& params) {
  EventSink sink;
  std::shared_ptr<ReportWorker> worker;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
    worker = worker_;
  }
  if (sink) {
    sink(event_code, params);
    return;
  }
  // A stopping worker refuses the task; the event then goes to the client here and is not lost.
  if (worker && worker->Push({event_code, params})) return;
  brevox::BrevoxClient::Report(event_code, params, 0);
}

void Reporter::Shutdown() {
  std::shared_ptr<ReportWorker> worker;
  {
    std::lock_guard lock(mutex_);
    worker.swap(worker_);
  }
  if (worker) worker->Stop();
}

void Reporter::SetSink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

}  // namespace vantrel_report
