// What a job must never do, whatever the server or the folder holds: put an incomplete
// or foreign file in place, write past its bound, follow a link or a redirect it must
// not, take a range it did not ask for.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine_fixture.h"
#include "tests/support/scoped_env.h"
#include "veraz/digest.h"
#include "veraz/index_file.h"

namespace veraz_test {
namespace {

using nlohmann::json;

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

class EngineFaultTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(downloads_.path() / "out");
  }
  std::string Victim(const std::string& content) {
    const std::string path = downloads_ / "victim.bin";
    WriteFile(path, content);
    return path;
  }
};

TEST_F(EngineFaultTest, AJobThatCannotStartItsTransferLeavesTheTargetAsItWas) {
  const std::string url = Put("/noslice.bin", RandomBytes(100, 1));
  for (const bool target_there : {false, true}) {
    SCOPED_TRACE(target_there ? "an older target" : "no target");
    std::filesystem::remove_all(downloads_.path() / "out");
    std::filesystem::create_directories(downloads_.path() / "out");
    if (target_there) WriteFile(target_, "the old file");
    // More slices asked for than the file has bytes: the plan is empty.
    ASSERT_EQ(engine_.set_slice_policy(2, 1000), veraz::SUCCESSED);
    EXPECT_EQ(Run(url), veraz::UNKNOWN_ERROR);
    EXPECT_TRUE(log_.Has("No available slice.\n"));
    if (target_there) {
      EXPECT_EQ(ReadFile(target_), "the old file");
    } else {
      EXPECT_FALSE(Exists(""));
    }
    EXPECT_TRUE(Exists(".veraz")) << "kept for a later job";
    EXPECT_TRUE(Exists(".efdindex"));
  }
}

TEST_F(EngineFaultTest, APartAnsweredForAnotherRangeFailsTheSlice) {
  const std::string content = RandomBytes(300000, 8);
  const std::string url = Put("/shift.bin", content);
  ASSERT_EQ(engine_.set_slice_policy(2, 3), veraz::SUCCESSED);
  // Twice the server answers with the bytes 1000 further on (and says so): each such
  // answer fails its slice, which is fetched again.
  Fault("/shift.bin", {{"range_shift", 1000}, {"method", "GET"}, {"times", 2}});
  EXPECT_EQ(Run(url), veraz::SUCCESSED);
  EXPECT_EQ(ReadFile(target_), content);
  EXPECT_TRUE(log_.HasPrefix("Slice<1> Content-Range mismatch: bytes 1000-100999/300000"));
  EXPECT_EQ(Requests("/shift.bin", "GET").size(), 5u);

  // Always another range: the job fails and nothing takes the target's place.
  ASSERT_TRUE(bed().Reset());
  std::filesystem::remove_all(downloads_.path() / "out");
  Put("/shift.bin", content);
  Fault("/shift.bin", {{"range_shift", 1}, {"method", "GET"}});
  EXPECT_EQ(Run(url), veraz::SLICE_DOWNLOAD_FAILED);
  EXPECT_FALSE(Exists(""));
}

TEST_F(EngineFaultTest, NoTransferWritesPastTheBound) {
  // A body of unknown length that goes on far past the bound.
  const std::string url = Put("/endless.bin", "x");
  Fault("/endless.bin", {{"huge_body_bytes", 64 << 20}, {"unsized", true}});
  engine_.set_max_file_size(1 << 20);
  const veraz::Result endless = Run(url);
  EXPECT_NE(endless, veraz::SUCCESSED);
  EXPECT_TRUE(log_.Has("Slice<0> passed the file size limit: 1048576.\n"));
  EXPECT_FALSE(Exists(""));
  EXPECT_LE(FileSize(target_ + ".veraz"), 1 << 20);

  // A server that says the file is larger than the bound is refused before any GET.
  ASSERT_TRUE(bed().Reset());
  const std::string big = Put("/big.bin", RandomBytes((1 << 20) + 1, 3));
  EXPECT_EQ(Run(big), veraz::FETCH_FILE_INFO_FAILED);
  EXPECT_TRUE(log_.Has("File size is above the limit: 1048577 > 1048576.\n"));
  EXPECT_TRUE(Requests("/big.bin", "GET").empty());

  // At the bound exactly the file is fine.
  engine_.set_max_file_size((1 << 20) + 1);
  EXPECT_EQ(Run(big), veraz::SUCCESSED);
}

TEST_F(EngineFaultTest, LinksPlantedBesideTheTargetAreNeverFollowed) {
  const std::string content = RandomBytes(200000, 12);
  const std::string url = Put("/link.bin", content);

  // A temporary file that is a link to another file: that file is not touched.
  const std::string victim = Victim("precious");
  ASSERT_EQ(::symlink(victim.c_str(), (target_ + ".veraz").c_str()), 0);
  EXPECT_EQ(Run(url), veraz::CREATE_TARGET_FILE_FAILED);
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(Exists(""));

  // An index that is a link, here to an index that would otherwise be taken: refused,
  // the job starts afresh and the link's target stays as it was.
  std::filesystem::remove(target_ + ".veraz");
  ASSERT_EQ(engine_.set_slice_policy(2, 2), veraz::SUCCESSED);
  veraz::IndexRecord record;
  record.file_size = static_cast<int64_t>(content.size());
  record.redirect_url = url;
  record.url = url;
  record.target_tmp_file_path = target_ + ".veraz";
  record.slices = {{1, 0, 99999, 100000}, {2, 100000, 199999, 0}};
  const std::string planted = veraz::SerializeIndex(record);
  const std::string index_victim = Victim(planted);
  WriteFile(target_ + ".veraz", std::string(content.size(), 'z'));
  ASSERT_EQ(::symlink(index_victim.c_str(), (target_ + ".efdindex").c_str()), 0);
  log_.lines.clear();
  EXPECT_EQ(Run(url), veraz::SUCCESSED);
  EXPECT_FALSE(log_.Has("Load exist slice success.\n"));
  EXPECT_EQ(ReadFile(target_), content);
  EXPECT_EQ(ReadFile(index_victim), planted);
}

TEST_F(EngineFaultTest, RedirectsStayOnHttpAndEndAfterTenHops) {
  const std::string content = RandomBytes(1000, 5);
  Put("/real.bin", content);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> redirects;  // path -> Location
    veraz::Result expected;
  };
  const Case cases[] = {
      {"to a local file", {{"/r.bin", "file:///etc/passwd"}}, veraz::FETCH_FILE_INFO_FAILED},
      {"to another protocol", {{"/r.bin", "ftp://127.0.0.1:1/x"}}, veraz::FETCH_FILE_INFO_FAILED},
      {"in a loop", {{"/r.bin", "/loop.bin"}, {"/loop.bin", "/r.bin"}}, veraz::FETCH_FILE_INFO_FAILED},
      {"a few hops", {{"/r.bin", "/r2.bin"}, {"/r2.bin", "/r3.bin"}, {"/r3.bin", "/real.bin"}}, veraz::SUCCESSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bed().Reset());
    std::filesystem::remove_all(downloads_.path() / "out");
    for (const auto& [path, location] : c.redirects) Fault(path, {{"redirect", location}});
    EXPECT_EQ(Run(bed().Url("/r.bin")), c.expected);
    EXPECT_EQ(Exists(""), c.expected == veraz::SUCCESSED);
    if (c.expected == veraz::SUCCESSED) {
      EXPECT_EQ(ReadFile(target_), content);
    }
    // Two probes at most, each of at most 11 requests.
    const json all = bed().Requests();
    ASSERT_TRUE(all.is_array());
    EXPECT_LE(all.size(), 2u * 11u + 1u);
  }
}

TEST_F(EngineFaultTest, TheIndexFollowsTheTimeScale) {
  // Ten seconds scaled to nothing: the index is written at the engine's floor of 100 ms,
  // long before the rate-limited transfer ends.
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0");
  const std::string url = Put("/scaled.bin", RandomBytes(2000000, 6));
  Fault("/scaled.bin", {{"rate_bytes_per_sec", 100000}, {"method", "GET"}});
  auto future = Start(url);
  ASSERT_TRUE(log_.WaitFor("Start downloading.\n"));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool indexed = false;
  while (!indexed && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    indexed = Exists(".efdindex");
  }
  engine_.stop();
  EXPECT_EQ(future.get(), veraz::CANCELED);
  EXPECT_TRUE(indexed) << "no index within 5 s of a transfer of 20 s";
}

}  // namespace
}  // namespace veraz_test
