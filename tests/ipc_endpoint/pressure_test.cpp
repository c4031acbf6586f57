// The endpoint under pressure: controls from one sender take effect in the order they
// were sent, and a flood of datagrams of every kind (valid, undecodable, naming another
// pid, from another user) leaves the thread count within the pool's bound and the log
// lines about it few.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/ipc_handler_threads.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "tests/ipc_endpoint/ipc_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;
using base::IpcJson;

constexpr int kMsg = 42;

std::size_t ThreadsNow() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// The highest thread count of this process while it lives, sampled every millisecond.
class ThreadPeak {
 public:
  ThreadPeak() : sampler_([this] {
    while (!stop_.load()) {
      const std::size_t now = ThreadsNow();
      std::size_t seen = peak_.load();
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(1ms);
    }
  }) {}
  ~ThreadPeak() {
    stop_ = true;
    sampler_.join();
  }
  std::size_t peak() const { return peak_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread sampler_;
};

// Per sending process: the "seq" values handled, in the order handled.
class SequenceRecorder {
 public:
  base::IpcEndpoint::Handler Handler() {
    return [this](const base::IpcPacket& packet) {
      const std::uint64_t sender = packet.from_process_id.value_or(0);
      std::lock_guard lock(mutex_);
      sequences_[sender].push_back(packet.data.value("seq", -1));
      return true;
    };
  }
  std::map<std::uint64_t, std::vector<int>> Sequences() {
    std::lock_guard lock(mutex_);
    return sequences_;
  }
  // The last seq handled for the sender (-1: none).
  int Last(std::uint64_t sender) {
    std::lock_guard lock(mutex_);
    const auto it = sequences_.find(sender);
    return it == sequences_.end() || it->second.empty() ? -1 : it->second.back();
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::vector<int>> sequences_;
};

class EndpointPressure : public ipctest::EndpointFixture {
 protected:
  void SetUp() override {
    endpoint_.RegisterHandler(kMsg, recorder_.Handler());
    ASSERT_TRUE(endpoint_.Start(base::kClientSetupHost));
  }

  SequenceRecorder recorder_;
  base::IpcEndpoint endpoint_;
};

TEST_F(EndpointPressure, PauseAndResumeBackToBackEndInTheStateSentLast) {
  const auto own = static_cast<std::uint64_t>(getpid());
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    // Pause and resume alternate; an odd trial ends on a pause, an even one on a resume.
    const int count = 50 + trial;
    int last_sent = -1;
    const int base_seq = trial * 1000;
    for (int i = 0; i < count; ++i) {
      const int code = i % 2 == 0 ? 1 : 0;
      if (endpoint_.Send(endpoint_.NewPacket(base::kClientSetupHost, kMsg,
                                             IpcJson{{"code", code}, {"seq", base_seq + i}}, true))) {
        last_sent = base_seq + i;
      }
    }
    ASSERT_GE(last_sent, 0);
    ASSERT_TRUE(support::WaitFor([&] { return recorder_.Last(own) == last_sent; }, 20s))
        << "last handled " << recorder_.Last(own) << ", last sent " << last_sent;
  }
  // Everything handled came in the order it was sent.
  const auto handled = recorder_.Sequences().at(own);
  EXPECT_TRUE(std::is_sorted(handled.begin(), handled.end()));
  EXPECT_EQ(std::adjacent_find(handled.begin(), handled.end()), handled.end());
}

TEST_F(EndpointPressure, AFloodOfEveryKindKeepsThreadsWithinThePoolAndTheLogShort) {
#if defined(__SANITIZE_THREAD__)
  // Every datagram costs many times more under ThreadSanitizer; a tenth still floods.
  constexpr int kCount = 10000;
#else
  constexpr int kCount = 100000;
#endif
  const bool global = platform::IsTokenElevated();
  const auto folder = platform::NamedObjectFolder(global);
  ASSERT_TRUE(folder);
  const std::string name(base::ClientTypeName(base::kClientSetupHost));
  struct Flood {
    const char* kind;
    bool other_user;
  };
  std::vector<Flood> floods = {{"valid", false}, {"valid", false}, {"garbage", false}, {"spoofed", false}};
  // Another user's datagrams reach only the global namespace, and only root can be one.
  if (global && geteuid() == 0) floods.push_back({"garbage", true});

  ThreadPeak peak;
  std::this_thread::sleep_for(20ms);
  const std::size_t baseline = ThreadsNow();
  std::vector<pid_t> senders;
  for (const Flood& flood : floods) {
    std::vector<std::string> args = {folder->string(), name, flood.kind, std::to_string(kCount)};
    if (flood.other_user) args.push_back("65534");
    senders.push_back(support::StartProgram(VANTREL_IPC_FLOOD, args, false));
    ASSERT_GT(senders.back(), 0);
  }
  for (std::size_t i = 0; i < senders.size(); ++i) {
    EXPECT_EQ(support::WaitExitWithin(senders[i], 240s), 0) << floods[i].kind;
  }
  // Each valid sender's last message was handled, and each sender's in order.
  ASSERT_TRUE(support::WaitFor(
      [&] {
        return std::all_of(senders.begin(), senders.begin() + 2, [&](pid_t pid) {
          return recorder_.Last(static_cast<std::uint64_t>(pid)) == kCount - 1;
        });
      },
      30s));
  for (const auto& [sender, seqs] : recorder_.Sequences()) {
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end())) << "sender " << sender;
  }
  EXPECT_LE(peak.peak(), baseline + base::kIpcHandlerThreads)
      << "baseline " << baseline << ", pool bound " << base::kIpcHandlerThreads;

  // Only the valid ones were counted.
  std::uint64_t received = 0;
  for (const auto& [key, stat] : endpoint_.RecvStatistics()) received += stat.total;
  EXPECT_EQ(received, 2u * kCount);

  endpoint_.Stop();
  const std::string log = LogText();
  const auto lines = std::count(log.begin(), log.end(), '\n');
  // Tens of thousands of bad or surplus datagrams, yet a few lines per ten seconds.
  EXPECT_LT(lines, 400) << log.substr(0, 4000);
  EXPECT_NE(log.find("held back"), std::string::npos);
  EXPECT_EQ(log.find("Crash!!!"), std::string::npos);
}

}  // namespace
