// The pool that runs IPC handlers: one sender's items in order and never two at once,
// senders side by side within the thread bound, the queue bounds (a sender's oldest
// waiting item makes room, never its latest), and a stop that ends in its bound.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/ipc_handler_threads.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;
using base::IpcHandlerPool;
using Submitted = IpcHandlerPool::Submitted;

// Holds the items that wait on it until opened.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(IpcHandlerPool, EachSendersItemsRunInOrderOneAtATimeWithinTheThreadBound) {
  constexpr int kSenders = 6;
  constexpr int kItems = 3000;
  IpcHandlerPool pool({3, kItems, kSenders * kItems});
  std::mutex mutex;
  std::map<std::uint64_t, std::vector<int>> seen;
  std::vector<std::atomic<int>> inside(kSenders);
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSenders; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(pool.Submit(s, [&, s, i] {
          if (inside[s].fetch_add(1) != 0) ++overlaps;
          {
            std::lock_guard lock(mutex);
            seen[s].push_back(i);
          }
          inside[s].fetch_sub(1);
          ++done;
        }),
                  Submitted::Queued);
        EXPECT_LE(pool.ThreadCount(), 3u);
      }
    });
  }
  for (auto& t : submitters) t.join();
  ASSERT_TRUE(support::WaitFor([&] { return done.load() == kSenders * kItems; }, 60s));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_LE(pool.ThreadCount(), 3u);
  for (int s = 0; s < kSenders; ++s) {
    ASSERT_EQ(seen[s].size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[s][i], i) << "sender " << s;
  }
}

TEST(IpcHandlerPool, AtItsBoundsTheSendersOldestWaitingItemMakesRoom) {
  // One thread, held by sender 0's first item, so everything after it waits.
  struct Case {
    const char* name;
    IpcHandlerPool::Bounds bounds;
    std::vector<std::pair<std::uint64_t, int>> submits;  // sender, item
    std::vector<Submitted> results;
    std::vector<int> ran;  // items after the holding one, in the order they ran
  } cases[] = {
      {"per sender", {1, 2, 100}, {{1, 1}, {1, 2}, {1, 3}, {1, 4}},
       {Submitted::Queued, Submitted::Queued, Submitted::DroppedOldest, Submitted::DroppedOldest}, {3, 4}},
      {"total, sender with items waiting", {1, 100, 3}, {{1, 1}, {2, 2}, {3, 3}, {2, 4}},
       {Submitted::Queued, Submitted::Queued, Submitted::Queued, Submitted::DroppedOldest}, {1, 4, 3}},
      {"total, sender with nothing waiting", {1, 100, 2}, {{1, 1}, {2, 2}, {3, 3}, {1, 4}},
       {Submitted::Queued, Submitted::Queued, Submitted::Refused, Submitted::DroppedOldest}, {4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IpcHandlerPool pool(c.bounds);
    Gate gate;
    std::atomic<bool> holding{false};
    std::mutex mutex;
    std::vector<int> ran;
    ASSERT_EQ(pool.Submit(0, [&] {
      holding = true;
      gate.Wait();
    }),
              Submitted::Queued);
    ASSERT_TRUE(support::WaitFor([&] { return holding.load(); }));
    for (std::size_t i = 0; i < c.submits.size(); ++i) {
      const int item = c.submits[i].second;
      EXPECT_EQ(pool.Submit(c.submits[i].first,
                            [&, item] {
                              std::lock_guard lock(mutex);
                              ran.push_back(item);
                            }),
                c.results[i])
          << "submit " << i;
    }
    gate.Open();
    ASSERT_TRUE(support::WaitFor([&] {
      std::lock_guard lock(mutex);
      return ran.size() >= c.ran.size();
    }));
    std::this_thread::sleep_for(50ms);  // nothing more may come
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, c.ran);
  }
}

TEST(IpcHandlerPool, StopDropsWhatWaitsAndLeavesAStuckItemBehindWithinItsBound) {
  auto release = std::make_shared<Gate>();
  auto ran_after = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> started{false};
  {
    IpcHandlerPool pool({2, 10, 10});
    ASSERT_EQ(pool.Submit(1, [release, &started] {
      started = true;
      release->Wait();
    }),
              Submitted::Queued);
    ASSERT_TRUE(support::WaitFor([&] { return started.load(); }));
    for (int i = 0; i < 3; ++i) pool.Submit(1, [ran_after] { ++*ran_after; });
    const auto start = std::chrono::steady_clock::now();
    const auto result = pool.StopUntil(start + 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(result.dropped, 3u);
    EXPECT_EQ(result.detached, 1u);
    EXPECT_EQ(pool.Submit(2, [ran_after] { ++*ran_after; }), Submitted::Refused);
  }
  release->Open();  // the detached worker ends on its own, after its pool is gone
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ran_after->load(), 0);
}

}  // namespace
