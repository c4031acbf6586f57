// End-to-end downloads against the testbed: real HTTP on 127.0.0.1, real files.
#include <algorithm>
#include <functional>

#include "engine_fixture.h"
#include "veraz/digest.h"
#include "veraz/index_file.h"

namespace veraz_test {
namespace {

using nlohmann::json;

// Sum of the byte counts of "bytes=a-b" ranges; an open or missing range counts as
// the rest of the file from a.
int64_t RangeBytes(const std::string& range, int64_t size) {
  const std::string prefix = "bytes=";
  if (range.rfind(prefix, 0) != 0) return size;
  const size_t dash = range.find('-');
  if (dash == std::string::npos) return size;
  // Worked cases with size 100: "bytes=10-19" gives 10, "bytes=10-" gives 90, and "" or text
  // without a dash gives 100.
  const int64_t first = std::stoll(range.substr(prefix.size(), dash - prefix.size()));
  if (dash + 1 == range.size()) return size - first;
  return std::stoll(range.substr(dash + 1)) - first + 1;
}

TEST_F(EngineTest, DownloadsWholeFilesAcrossPlansAndThreadCounts) {
  struct Case {
    const char* name;
    size_t size;
    int32_t threads;
    int32_t policy;
    int64_t value;
    int32_t cache;
    size_t expected_gets;
  };
  // Policy 0 leaves the default plan in place, and cache is the disk cache size. For example,
  // 1000003 bytes in five slices means five GETs, while eight threads over two slices still make
  // only two.
  const Case cases[] = {
      {"one byte", 1, 1, 0, 0, 20971520, 1},
      {"small, default plan", 100000, 4, 0, 0, 20971520, 1},
      {"five slices, three threads", 1000003, 3, 2, 5, 20971520, 5},
      {"five slices, one thread", 1000003, 1, 2, 5, 20971520, 5},
      {"more threads than slices", 300000, 8, 2, 2, 20971520, 2},
      {"chunks larger than the cache", 700001, 2, 2, 3, 1000, 3},
      {"no cache at all", 300001, 2, 2, 3, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bed().Reset());
    // Seeding by size gives each case different content.
    const std::string content = RandomBytes(c.size, static_cast<uint32_t>(c.size));
    const std::string url = Put("/plan.bin", content);
    veraz::Veraz engine;
    ASSERT_EQ(engine.set_thread_num(c.threads), veraz::SUCCESSED);
    if (c.policy != 0) {
      ASSERT_EQ(engine.set_slice_policy(c.policy, c.value), veraz::SUCCESSED);
    }
    engine.set_disk_cache_size(c.cache);
    std::atomic<int> calls{0};
    auto future = engine.start(url, target_, [&](veraz::Result) { ++calls; });
    ASSERT_EQ(future.get(), veraz::SUCCESSED);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(ReadFile(target_), content);
    EXPECT_FALSE(Exists(".veraz"));
    EXPECT_FALSE(Exists(".efdindex"));
    const auto gets = Requests("/plan.bin", "GET");
    EXPECT_EQ(gets.size(), c.expected_gets);
    int64_t fetched = 0;
    // An unranged GET counts as the whole file, so a single-GET case also sums to the size.
    for (const auto& g : gets) fetched += RangeBytes(Header(g, "range"), static_cast<int64_t>(c.size));
    EXPECT_EQ(fetched, static_cast<int64_t>(c.size)) << "each byte is fetched once";
  }
}

TEST_F(EngineTest, EmptyFileBecomesAnEmptyTargetWithoutCompanions) {
  const std::string url = Put("/empty.bin", "");
  EXPECT_EQ(Run(url), veraz::SUCCESSED);
  EXPECT_TRUE(Exists(""));
  EXPECT_EQ(ReadFile(target_), "");
  EXPECT_FALSE(Exists(".veraz"));
  EXPECT_FALSE(Exists(".efdindex"));
}

TEST_F(EngineTest, SurvivesServerFaults) {
  struct Case {
    const char* name;
    std::vector<json> faults;
    std::function<void(veraz::Veraz&)> configure;
    veraz::Result expected;
    // Checks on the requests the server saw, given the GETs of the file's path.
    std::function<void(const std::vector<json>& gets)> check;
  };
  const Case cases[] = {
      {"no range support, Accept-Ranges none",
       {{{"no_range", "none"}}},
       [](veraz::Veraz& e) { e.set_thread_num(4); e.set_slice_policy(2, 4); },
       veraz::SUCCESSED,
       [](const std::vector<json>& gets) {
         ASSERT_EQ(gets.size(), 1u);
         EXPECT_EQ(Header(gets[0], "range"), "");
       }},
      {"server ignores ranges without saying so",
       {{{"no_range", true}}},
       [](veraz::Veraz& e) { e.set_thread_num(4); e.set_slice_policy(2, 4); },
       veraz::SUCCESSED,
       [](const std::vector<json>& gets) {
         // Ranged requests still in flight may be recorded after the fallback, so look
         // for the one open-ended GET anywhere.
         EXPECT_TRUE(std::any_of(gets.begin(), gets.end(),
                                 [](const json& g) { return Header(g, "range").empty(); }));
       }},
      {"connection reset twice mid-slice",
       {{{"reset_after_bytes", 50000}, {"method", "GET"}, {"times", 2}}},
       [](veraz::Veraz& e) { e.set_thread_num(2); e.set_slice_policy(2, 2); },
       veraz::SUCCESSED,
       [](const std::vector<json>& gets) { EXPECT_EQ(gets.size(), 4u); }},
      {"advertised length longer than the body, once",
       {{{"wrong_length", 400000}, {"method", "GET"}, {"times", 1}}},
       [](veraz::Veraz&) {},
       veraz::SUCCESSED,
       // The whole range arrived before the short answer ended: nothing is asked again.
       [](const std::vector<json>& gets) { EXPECT_EQ(gets.size(), 1u); }},
      {"advertised length longer than the body, half of it sent",
       {{{"wrong_length", 400000}, {"reset_after_bytes", 150000}, {"method", "GET"}, {"times", 1}}},
       [](veraz::Veraz&) {},
       veraz::SUCCESSED,
       [](const std::vector<json>& gets) {
         ASSERT_EQ(gets.size(), 2u);
         EXPECT_EQ(Header(gets[1], "range"), "bytes=150000-299999") << "goes on after what arrived";
       }},
      {"error page once is not taken as data",
       {{{"status", 503}, {"body", "busy, try later"}, {"method", "GET"}, {"times", 1}}},
       [](veraz::Veraz&) {},
       veraz::SUCCESSED,
       [](const std::vector<json>& gets) { EXPECT_EQ(gets.size(), 2u); }},
      {"stall ended by the low-speed rule",
       {{{"stall_after_bytes", 10000}, {"stall_ms", 4000}, {"method", "GET"}, {"times", 1}}},
       [](veraz::Veraz& e) { e.set_min_speed(100000); e.set_min_speed_duration(1); },
       veraz::SUCCESSED,
       [](const std::vector<json>& gets) { EXPECT_EQ(gets.size(), 2u); }},
      {"slice that always fails, after the others finish",
       {{{"delay_ms", 1}, {"method", "GET"}, {"times", 1}}, {{"status", 500}, {"method", "GET"}}},
       [](veraz::Veraz& e) { e.set_slice_policy(2, 3); },
       veraz::SLICE_DOWNLOAD_FAILED,
       // One good slice; slice 2 fails three times, slice 3 once (once the first failed
       // slice is used up, no other is retried).
       [](const std::vector<json>& gets) { EXPECT_EQ(gets.size(), 5u); }},
      {"HEAD refused",
       {{{"head_status", 405}}},
       [](veraz::Veraz&) {},
       veraz::FETCH_FILE_INFO_FAILED,
       [](const std::vector<json>& gets) { EXPECT_TRUE(gets.empty()); }},
      {"HEAD refused, GET probe",
       {{{"head_status", 405}}},
       [](veraz::Veraz& e) { e.set_use_head(false); },
       veraz::SUCCESSED,
       [](const std::vector<json>& gets) { EXPECT_EQ(gets.size(), 2u); }},
      {"missing file", {{{"status", 404}}}, [](veraz::Veraz&) {}, veraz::FETCH_FILE_INFO_FAILED, nullptr},
  };
  // 300000 bytes are shared by every case; each round starts from a clean testbed and out
  // directory.
  const std::string content = RandomBytes(300000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bed().Reset());
    std::filesystem::remove_all(downloads_.path() / "out");
    const std::string url = Put("/f.bin", content);
    for (const json& f : c.faults) Fault("/f.bin", f);
    veraz::Veraz engine;
    c.configure(engine);
    std::atomic<int> calls{0};
    EXPECT_EQ(engine.start(url, target_, [&](veraz::Result) { ++calls; }).get(), c.expected);
    EXPECT_EQ(calls.load(), 1);
    if (c.expected == veraz::SUCCESSED) {
      EXPECT_EQ(ReadFile(target_), content);
      EXPECT_FALSE(Exists(".veraz"));
      EXPECT_FALSE(Exists(".efdindex"));
    } else {
      // A failed job must leave no target file behind.
      EXPECT_FALSE(Exists(""));
    }
    if (c.check) c.check(Requests("/f.bin", "GET"));
  }
}

TEST_F(EngineTest, HeadRefusedIsProbedExactlyTwiceByDefault) {
  const std::string url = Put("/h.bin", "data");
  Fault("/h.bin", {{"head_status", 405}});
  // Two HEADs are expected: the first try and one retry, both answered 405.
  EXPECT_EQ(Run(url), veraz::FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(Requests("/h.bin", "HEAD").size(), 2u);
  EXPECT_TRUE(log_.Has("Fetching file size failed, retry...\n"));
  EXPECT_TRUE(log_.Has("Fetch file size failed.\n"));
  EXPECT_TRUE(log_.Has("HTTP response code error, code: 405.\n"));
}

TEST_F(EngineTest, AFailingSliceKeepsTheFinishedOnesForTheNextJob) {
  const std::string content = RandomBytes(30000, 3);
  const std::string url = Put("/p.bin", content);
  Fault("/p.bin", {{"delay_ms", 1}, {"method", "GET"}, {"times", 1}});
  Fault("/p.bin", {{"status", 500}, {"method", "GET"}});
  // 30000 bytes in three slices of 10000; only the first GET avoids the 500 fault, so only slice 1
  // completes.
  ASSERT_EQ(engine_.set_slice_policy(2, 3), veraz::SUCCESSED);
  EXPECT_EQ(Run(url), veraz::SLICE_DOWNLOAD_FAILED);
  const auto index = veraz::ParseIndex(ReadFile(target_ + ".efdindex"));
  ASSERT_EQ(index.result, veraz::SUCCESSED) << index.error;
  ASSERT_EQ(index.record.slices.size(), 3u);
  EXPECT_EQ(index.record.slices[0].capacity, 10000);
  EXPECT_EQ(index.record.slices[1].capacity, 0);
  EXPECT_EQ(index.record.slices[2].capacity, 0);

  // Once the server is well again only the missing slices are fetched.
  ASSERT_TRUE(bed().Reset());
  EXPECT_EQ(Run(url), veraz::SUCCESSED);
  EXPECT_EQ(ReadFile(target_), content);
  const auto gets = Requests("/p.bin", "GET");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(Header(gets[0], "range"), "bytes=10000-19999");
  EXPECT_EQ(Header(gets[1], "range"), "bytes=20000-29999");
}

TEST_F(EngineTest, RedirectedFileIsFetchedFromItsFinalPlace) {
  const std::string content = RandomBytes(200000, 11);
  const std::string url = Put("/a.bin", "wrong");
  Put("/real/b.bin", content);
  // The probe follows the redirect, and the two slices are then fetched from the final path, never
  // from the original one.
  Fault("/a.bin", {{"redirect", "/real/b.bin"}});
  ASSERT_EQ(engine_.set_thread_num(2), veraz::SUCCESSED);
  ASSERT_EQ(engine_.set_slice_policy(2, 2), veraz::SUCCESSED);
  EXPECT_EQ(Run(url), veraz::SUCCESSED);
  EXPECT_EQ(ReadFile(target_), content);
  EXPECT_TRUE(log_.Has("Redirect URL: " + bed().Url("/real/b.bin") + ".\n"));
  EXPECT_EQ(Requests("/real/b.bin", "GET").size(), 2u);
  EXPECT_TRUE(Requests("/a.bin", "GET").empty());
}

TEST_F(EngineTest, DigestsDecideWhetherTheFileIsKept) {
  const std::string content = "The quick brown fox jumps over the lazy dog";
  struct Case {
    int32_t type;
    std::string value;
    veraz::Result expected;
  };
  const Case cases[] = {
      {veraz::HASH_MD5, "9E107D9D372BB6826BD81D3542A419D6", veraz::SUCCESSED},
      {veraz::HASH_CRC32, "414fa339", veraz::SUCCESSED},
      {veraz::HASH_SHA1, "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12", veraz::SUCCESSED},
      {veraz::HASH_SHA256, "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592", veraz::SUCCESSED},
      {veraz::HASH_SHA256, std::string(64, 'a'), veraz::HASH_VERIFY_NOT_PASS},
      {7, "00", veraz::CALCULATE_HASH_FAILED},
  };
  const std::string url = Put("/d.bin", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::filesystem::remove_all(downloads_.path() / "out");
    veraz::Veraz engine;
    engine.set_hash_type(c.type);
    engine.set_hash_value(c.value);
    EXPECT_EQ(engine.start(url, target_).get(), c.expected);
    EXPECT_EQ(Exists(""), c.expected == veraz::SUCCESSED);
    if (c.expected == veraz::SUCCESSED) {
      EXPECT_EQ(ReadFile(target_), content);
    }
    // A file that failed its digest is not kept for a resume that would skip the check.
    if (c.expected == veraz::HASH_VERIFY_NOT_PASS) {
      EXPECT_FALSE(Exists(".veraz"));
      EXPECT_FALSE(Exists(".efdindex"));
    }
  }
}

TEST_F(EngineTest, TheDigestHashedOnTheWayIsTheDigestOfTheFile) {
  struct Case {
    const char* name;
    size_t size;
    int32_t type;
    std::vector<json> faults;
    std::function<void(veraz::Veraz&)> configure;
  };
  // Builds a configure function that sets the thread count and a slice count under policy 2.
  const auto slices = [](int32_t threads, int64_t count) {
    return [=](veraz::Veraz& e) {
      e.set_thread_num(threads);
      e.set_slice_policy(2, count);
    };
  };
  const Case cases[] = {
      {"one slice", 300001, veraz::HASH_MD5, {}, [](veraz::Veraz&) {}},
      {"slices out of order", 3000017, veraz::HASH_MD5, {}, slices(4, 7)},
      {"slices dropped and fetched again", 2000003, veraz::HASH_SHA256,
       {{{"reset_after_bytes", 150000}, {"method", "GET"}, {"times", 3}}}, slices(3, 5)},
      {"whole file after ranges were ignored", 1000000, veraz::HASH_CRC32, {{{"no_range", true}}}, slices(2, 4)},
      {"no cache", 700001, veraz::HASH_SHA1, {}, [&](veraz::Veraz& e) {
         slices(2, 3)(e);
         e.set_disk_cache_size(0);
       }},
      {"empty file", 0, veraz::HASH_MD5, {}, [](veraz::Veraz&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bed().Reset());
    std::filesystem::remove_all(downloads_.path() / "out");
    const std::string content = RandomBytes(c.size, static_cast<uint32_t>(c.size) + 1);
    const std::string url = Put("/digest.bin", content);
    for (const json& f : c.faults) Fault("/digest.bin", f);
    veraz::Veraz engine;
    c.configure(engine);
    engine.set_digest_type(c.type);
    // The digest is empty before any job has run.
    EXPECT_FALSE(engine.digest());
    ASSERT_EQ(engine.start(url, target_).get(), veraz::SUCCESSED);
    ASSERT_EQ(ReadFile(target_), content);
    // The digest computed during the download must equal the digest of the whole content.
    EXPECT_EQ(engine.digest(), veraz::Digest(content, c.type));
  }

  // A job that did not end SUCCESSED has no digest; an unknown type fails the job.
  veraz::Veraz engine;
  // Type 9 is not a known digest type, so the job fails and keeps no target.
  engine.set_digest_type(9);
  std::filesystem::remove_all(downloads_.path() / "out");
  EXPECT_EQ(engine.start(Put("/digest.bin", "abc"), target_).get(), veraz::CALCULATE_HASH_FAILED);
  EXPECT_FALSE(engine.digest());
  EXPECT_FALSE(Exists(""));
}

TEST_F(EngineTest, HeadersAndProxyFreePathsReachEveryRequest) {
  const std::string url = Put("/hdr.bin", RandomBytes(20000, 5));
  engine_.set_http_headers({{"X-B", "2"}, {"X-A", "1"}});
  ASSERT_EQ(engine_.set_slice_policy(2, 2), veraz::SUCCESSED);
  EXPECT_EQ(Run(url), veraz::SUCCESSED);
  auto requests = Requests("/hdr.bin", "GET");
  const auto heads = Requests("/hdr.bin", "HEAD");
  requests.insert(requests.end(), heads.begin(), heads.end());
  // Two slice GETs plus one HEAD make three requests, and each must carry both headers.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(Header(r, "x-a"), "1");
    EXPECT_EQ(Header(r, "x-b"), "2");
  }
}

TEST_F(EngineTest, RefusedStartsAnswerThroughFutureAndCallback) {
  struct Case {
    std::string url;
    std::string target;
    veraz::Result expected;
  };
  // Each case is refused before any download: an empty URL, or a target that ends in '/' or
  // contains '?' or ':'.
  const Case cases[] = {
      {"", "/tmp/x.bin", veraz::INVALID_URL},
      {"http://127.0.0.1:1/x", "/tmp/dir/", veraz::INVALID_TARGET_FILE_PATH},
      {"http://127.0.0.1:1/x", "/tmp/a?b", veraz::INVALID_TARGET_FILE_PATH},
      {"http://127.0.0.1:1/x", "/tmp/a:b", veraz::INVALID_TARGET_FILE_PATH},
  };
  for (const Case& c : cases) {
    std::promise<veraz::Result> called;
    auto future = engine_.start(c.url, c.target, [&](veraz::Result r) { called.set_value(r); });
    EXPECT_EQ(future.get(), c.expected) << c.url << " " << c.target;
    EXPECT_EQ(called.get_future().get(), c.expected);
  }
  EXPECT_FALSE(engine_.running());
}

TEST_F(EngineTest, UrlIsTrimmedAndBlanksAloneFailTheProbe) {
  const std::string content = RandomBytes(1000, 1);
  const std::string url = Put("/t.bin", content);
  // Blanks around the URL are stripped, and the log shows the trimmed form.
  EXPECT_EQ(Run("  " + url + " \t"), veraz::SUCCESSED);
  EXPECT_EQ(ReadFile(target_), content);
  EXPECT_TRUE(log_.Has("URL: " + url + ".\n"));
  // A URL made only of blanks is not refused at start; instead the size probe fails.
  EXPECT_EQ(Run("   "), veraz::FETCH_FILE_INFO_FAILED);
}

}  // namespace
}  // namespace veraz_test
