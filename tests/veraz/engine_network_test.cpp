// A bad network: peers that stall, trickle or are gone, links that drop the connection,
// indexes that would keep a job busy for hours. Every job must end, with its own code,
// and keep what it received for the next one.
#include <chrono>
#include <filesystem>

#include "engine_fixture.h"
#include "tests/support/dead_url.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stalled_peer.h"
#include "veraz/index_file.h"
#include "veraz/transfer_bounds.h"

namespace veraz_test {
namespace {

using nlohmann::json;
using support::StalledPeer;
using std::chrono::seconds;

constexpr int64_t MiB = 1 << 20;

class NetworkTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(downloads_.path() / "out");
  }
  // Runs a job that must end within `bound`; a hung job is stopped and fails the test.
  veraz::Result RunWithin(const std::string& url, seconds bound) {
    auto future = Start(url);
    if (future.wait_for(bound) != std::future_status::ready) {
      ADD_FAILURE() << "job still running after " << bound.count() << " s";
      engine_.stop();
    }
    return future.get();
  }
  int64_t BytesServed(const std::string& path) {
    int64_t sum = 0;
    for (const auto& r : Requests(path, "GET")) sum += r.value("bytes_sent", int64_t{0});
    return sum;
  }

  // Bounds of about a second, so a stall shows quickly.
  support::ScopedEnv scale_{"VANTREL_TIME_SCALE", "0.05"};
};

TEST(TransferBounds, TheEnginesBoundsHoldAndAStricterCallerSettingToo) {
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "1");
  struct Case {
    const char* name;
    int32_t conn_timeout, min_speed, min_speed_duration;
    bool with_min_speed;
    veraz::TransferBounds expected;
  };
  const Case cases[] = {
      // 69 bytes a second over 15 s: the 1024 bytes below which an idle bound is a trickle.
      {"defaults", 3000, -1, 0, true, {3000, 69, 15}},
      {"a looser connect time-out is cut", 600000, -1, 0, true, {10000, 69, 15}},
      {"a stricter speed rule", 3000, 100000, 1, true, {3000, 100000, 1}},
      {"a longer window is cut to the idle bound", 3000, 100, 60, true, {3000, 100, 15}},
      {"a slower speed rule keeps the trickle floor", 3000, 10, 5, true, {3000, 69, 5}},
      {"a window of 0 leaves the idle rule", 3000, 100, 0, true, {3000, 69, 15}},
      {"the probe knows no speed rule", 3000, 100000, 1, false, {3000, 69, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veraz::Options o;
    o.network_conn_timeout = c.conn_timeout;
    o.min_speed = c.min_speed;
    o.min_speed_duration = c.min_speed_duration;
    const veraz::TransferBounds b = veraz::BoundsFor(o, c.with_min_speed);
    EXPECT_EQ(b.connect_ms, c.expected.connect_ms);
    EXPECT_EQ(b.low_speed_limit, c.expected.low_speed_limit);
    EXPECT_EQ(b.low_speed_time, c.expected.low_speed_time);
  }
}

TEST_F(NetworkTest, APeerThatStallsOrTricklesEndsTheJobWithItsCode) {
  struct Case {
    const char* name;
    StalledPeer::Mode mode;
    veraz::Result expected;
    std::chrono::milliseconds gap = std::chrono::milliseconds(3000);
  };
  const Case cases[] = {
      {"accepts and never answers the probe", StalledPeer::Mode::kSilent, veraz::FETCH_FILE_INFO_FAILED},
      {"never completes the connection", StalledPeer::Mode::kNeverAccepts, veraz::FETCH_FILE_INFO_FAILED},
      {"sends the slice's headers, then holds", StalledPeer::Mode::kHeadersThenHold, veraz::SLICE_DOWNLOAD_FAILED},
      {"trickles a byte every 3 s", StalledPeer::Mode::kTrickle, veraz::SLICE_DOWNLOAD_FAILED},
      // No gap reaches the idle bound, yet far fewer bytes than the floor arrive in one.
      {"trickles a byte every 300 ms", StalledPeer::Mode::kTrickle, veraz::SLICE_DOWNLOAD_FAILED,
       std::chrono::milliseconds(300)},
  };
  // The caller's own connect time-out is looser than the engine's bound.
  ASSERT_EQ(engine_.set_network_conn_timeout(600000), veraz::SUCCESSED);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(downloads_.path() / "out");
    StalledPeer peer(c.mode, c.gap);
    ASSERT_FALSE(peer.Url().empty());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(RunWithin(peer.Url("/f.bin"), seconds(60)), c.expected);
    // Two probes, or three slice attempts, of about a second each.
    EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(30));
    EXPECT_FALSE(Exists(""));
  }
}

TEST_F(NetworkTest, ASliceRedirectedToAPeerThatNeverAcceptsFailsWithinTheConnectBound) {
  const std::string url = Put("/moved.bin", RandomBytes(1000, 3));
  StalledPeer peer(StalledPeer::Mode::kNeverAccepts);
  ASSERT_FALSE(peer.Url().empty());
  // The probe sees the file here; its data was moved to a peer that takes no connection.
  Fault("/moved.bin", {{"redirect", peer.Url("/moved.bin")}, {"method", "GET"}});
  ASSERT_EQ(engine_.set_network_conn_timeout(600000), veraz::SUCCESSED);
  EXPECT_EQ(RunWithin(url, seconds(60)), veraz::SLICE_DOWNLOAD_FAILED);
  // Each start waits out the connect bound; once no byte came for an idle bound the job
  // gives up, within the slice's three tries.
  EXPECT_GE(Requests("/moved.bin", "GET").size(), 1u);
  EXPECT_LE(Requests("/moved.bin", "GET").size(), 3u);
}

TEST_F(NetworkTest, ADroppedConnectionKeepsWhatItDelivered) {
  struct Case {
    const char* name;
    int64_t size;
    int32_t threads, slices;
    // The first job fails when a slice needs more drops than its retries allow.
    veraz::Result first;
  };
  const Case cases[] = {
      {"one stream, done within its retries", 5 * MiB, 1, 0, veraz::SUCCESSED},
      {"two slices at once", 8 * MiB, 2, 2, veraz::SUCCESSED},
      {"one stream, finished by the next job", 9 * MiB, 1, 0, veraz::SLICE_DOWNLOAD_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bed().Reset());
    std::filesystem::remove_all(downloads_.path() / "out");
    const std::string content = RandomBytes(static_cast<size_t>(c.size), 40);
    const std::string url = Put("/lossy.bin", content);
    Fault("/lossy.bin", {{"reset_after_bytes", 2 * MiB}, {"method", "GET"}});
    veraz::Veraz engine;
    ASSERT_EQ(engine.set_thread_num(c.threads), veraz::SUCCESSED);
    if (c.slices > 0) {
      ASSERT_EQ(engine.set_slice_policy(2, c.slices), veraz::SUCCESSED);
    }
    EXPECT_EQ(engine.start(url, target_).get(), c.first);
    if (c.first != veraz::SUCCESSED) {
      // The failed job recorded what it kept, and the next one goes on from there.
      const auto index = veraz::ParseIndex(ReadFile(target_ + ".efdindex"));
      ASSERT_EQ(index.result, veraz::SUCCESSED) << index.error;
      EXPECT_EQ(index.record.slices.at(0).capacity, 6 * MiB);
      EXPECT_EQ(engine.start(url, target_).get(), veraz::SUCCESSED);
    }
    EXPECT_EQ(ReadFile(target_), content);
    EXPECT_LE(BytesServed("/lossy.bin"), c.size * 3 / 2);
  }
}

TEST_F(NetworkTest, AStreamThatCannotResumeStartsOverAndStillRunsOutOfRetries) {
  // No ranges, and every answer is cut: what one attempt kept cannot be continued from,
  // so the next starts over; the slice's failures still end the job.
  const std::string url = Put("/norange.bin", RandomBytes(300000, 44));
  Fault("/norange.bin", {{"no_range", "none"}, {"reset_after_bytes", 100000}});
  EXPECT_EQ(RunWithin(url, seconds(60)), veraz::SLICE_DOWNLOAD_FAILED);
  EXPECT_TRUE(log_.Has("Server ignored the range request, downloading from the start.\n"));
  const auto gets = Requests("/norange.bin", "GET");
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(Header(gets[1], "range"), "bytes=100000-");
  EXPECT_EQ(Header(gets[2], "range"), "") << "from the start";
}

TEST_F(NetworkTest, AnIndexOfFarMoreSlicesThanAnyPlanIsRefused) {
  const std::string content = RandomBytes(static_cast<size_t>(MiB), 41);
  const std::string url = Put("/tiny.bin", content);
  struct Case {
    const char* name;
    int64_t slice_length;
    std::string log_prefix;
  };
  const Case cases[] = {
      {"100-byte slices", 100, "Load exist slice exception: 10486 slices, at most 64 expected."},
      {"20-byte slices, longer than any index the engine writes", 20,
       "Load exist slice exception: index longer than "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bed().Reset());
    std::filesystem::remove_all(downloads_.path() / "out");
    std::filesystem::create_directories(downloads_.path() / "out");
    Put("/tiny.bin", content);
    veraz::IndexRecord record;
    record.file_size = MiB;
    record.url = record.redirect_url = url;
    record.target_tmp_file_path = target_ + ".veraz";
    int32_t index = 1;
    for (int64_t begin = 0; begin < MiB; begin += c.slice_length) {
      record.slices.push_back({index++, begin, std::min(begin + c.slice_length, MiB) - 1, 0});
    }
    WriteFile(target_ + ".efdindex", veraz::SerializeIndex(record));
    WriteFile(target_ + ".veraz", std::string(static_cast<size_t>(MiB), 'z'));
    log_.lines.clear();
    EXPECT_EQ(RunWithin(url, seconds(60)), veraz::SUCCESSED);
    EXPECT_TRUE(log_.HasPrefix(c.log_prefix)) << c.log_prefix;
    EXPECT_EQ(ReadFile(target_), content);
    EXPECT_EQ(Requests("/tiny.bin", "GET").size(), 1u) << "a fresh plan: one slice";
  }
}

TEST_F(NetworkTest, AJobWhoseSlicesGetNothingGivesUp) {
  // The probe finds the file; every slice is sent where nothing listens, and may retry
  // without end: the job still ends once starts in a row bring no byte.
  const std::string url = Put("/gone.bin", RandomBytes(200000, 42));
  Fault("/gone.bin", {{"redirect", support::DeadUrl("/gone.bin")}, {"method", "GET"}});
  ASSERT_EQ(engine_.set_slice_policy(2, 1000), veraz::SUCCESSED);
  engine_.set_slice_max_failed_times(1000000);
  EXPECT_EQ(RunWithin(url, seconds(60)), veraz::SLICE_DOWNLOAD_FAILED);
  EXPECT_TRUE(log_.Has("No data in 16 slice starts in a row, giving up.\n"));
  EXPECT_EQ(Requests("/gone.bin", "GET").size(), 16u);
  EXPECT_TRUE(Exists(".efdindex")) << "kept for a later job";
}

TEST_F(NetworkTest, LeftoversOfAKilledIndexWriteGoWithTheNextJob) {
  const std::string content = RandomBytes(1000, 43);
  const std::string url = Put("/left.bin", content);
  const std::filesystem::path out = downloads_.path() / "out";
  const std::vector<std::string> ours = {".file.bin.efdindex.tmp-0123abcd", ".file.bin.efdindex.tmp-ffffffff"};
  const std::vector<std::string> others = {".other.bin.efdindex.tmp-0123abcd", ".file.bin.efdindex.tmp-notmine",
                                           ".file.bin.tmp-0123abcd", "file.bin.efdindex.tmp-0123abcd"};
  for (const auto& name : ours) WriteFile((out / name).string(), "half an index");
  for (const auto& name : others) WriteFile((out / name).string(), "someone else's");
  EXPECT_EQ(RunWithin(url, seconds(60)), veraz::SUCCESSED);
  for (const auto& name : ours) EXPECT_FALSE(std::filesystem::exists(out / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
}

}  // namespace
}  // namespace veraz_test
