/*
 * Checks the engine's option defaults and the range checks in its setters. Each setter returns a
 * Result. An out-of-range argument yields the matching INVALID_* code and leaves the option
 * unchanged, which the table shows by reading the option back afterwards.
 */
#include <gtest/gtest.h>

#include <functional>

#include "veraz/veraz.h"

namespace {

TEST(Options, DefaultsAreTheDocumentedOnes) {
  veraz::Veraz engine;
  const veraz::Options& o = engine.options();
  EXPECT_TRUE(o.check_redirect_url);
  EXPECT_FALSE(o.use_content_md5);
  EXPECT_TRUE(o.use_head);
  EXPECT_EQ(o.thread_num, 1);
  // 20971520 bytes is 20 MiB (20 * 1048576).
  EXPECT_EQ(o.disk_cache_size, 20971520);
  EXPECT_EQ(o.max_speed, -1);
  EXPECT_EQ(o.min_speed, -1);
  EXPECT_EQ(o.min_speed_duration, 0);
  EXPECT_EQ(o.tmp_file_expired_time, -1);
  EXPECT_EQ(o.fetch_file_info_retry, 1);
  EXPECT_EQ(o.network_conn_timeout, 3000);
  EXPECT_EQ(o.slice_max_failed_times, 3);
  EXPECT_EQ(o.slice_policy, 0);
  EXPECT_EQ(o.slice_policy_value, 0);
  EXPECT_EQ(o.hash_verify_policy, 0);
  EXPECT_EQ(o.hash_type, 0);
  EXPECT_TRUE(o.hash_value.empty());
  // The stop event starts out set, so code that drives slices directly, as the resume tests do,
  // has to reset it first.
  EXPECT_TRUE(o.stop_event->is_set());
  EXPECT_EQ(o.user_stop_event, nullptr);
  EXPECT_TRUE(o.http_headers.empty());
  EXPECT_TRUE(o.proxy.empty());
  EXPECT_EQ(o.interrupted_slice_policy, 0);
  EXPECT_FALSE(engine.running());
}

// Ranges the table establishes: threads 1..100; hash policy 0..2; slice policy 2 takes a count
// from 1 to 10000; slice policy 1 takes a size of at least 1024; policy 3 is refused. The
// connection timeout must be at least 1 and below 600001. Min speed accepts -1 but not 0, and min
// speed duration accepts 5 but not 86401, both reported as INVALID_NETWORK_READ_TIMEOUT. The retry
// count accepts 0 but not 11.
TEST(Options, CheckedSettersKeepTheOldValueOutsideTheirRange) {
  struct Case {
    const char* name;
    std::function<veraz::Result(veraz::Veraz&)> set;
    std::function<int64_t(const veraz::Options&)> get;
    veraz::Result expected;
    int64_t value_after;
  };
  using V = veraz::Veraz;
  using O = veraz::Options;
  // For refused slice policies the getter reads slice_policy, not the value, which shows that the
  // policy itself stays at 0.
  const Case cases[] = {
      {"threads 1", [](V& v) { return v.set_thread_num(1); }, [](const O& o) { return o.thread_num; }, veraz::SUCCESSED, 1},
      {"threads 100", [](V& v) { return v.set_thread_num(100); }, [](const O& o) { return o.thread_num; }, veraz::SUCCESSED, 100},
      {"threads 0", [](V& v) { return v.set_thread_num(0); }, [](const O& o) { return o.thread_num; }, veraz::INVALID_THREAD_NUM, 1},
      {"threads 101", [](V& v) { return v.set_thread_num(101); }, [](const O& o) { return o.thread_num; }, veraz::INVALID_THREAD_NUM, 1},
      {"threads -5", [](V& v) { return v.set_thread_num(-5); }, [](const O& o) { return o.thread_num; }, veraz::INVALID_THREAD_NUM, 1},
      {"hash policy 2", [](V& v) { return v.set_hash_verify_policy(2); }, [](const O& o) { return o.hash_verify_policy; }, veraz::SUCCESSED, 2},
      {"hash policy 3", [](V& v) { return v.set_hash_verify_policy(3); }, [](const O& o) { return o.hash_verify_policy; }, veraz::INVALID_HASH_POLICY, 0},
      {"hash policy -1", [](V& v) { return v.set_hash_verify_policy(-1); }, [](const O& o) { return o.hash_verify_policy; }, veraz::INVALID_HASH_POLICY, 0},
      {"slice policy 2/3", [](V& v) { return v.set_slice_policy(2, 3); }, [](const O& o) { return o.slice_policy_value; }, veraz::SUCCESSED, 3},
      {"slice policy 2/0", [](V& v) { return v.set_slice_policy(2, 0); }, [](const O& o) { return o.slice_policy; }, veraz::INVALID_SLICE_POLICY, 0},
      {"slice policy 2/10001", [](V& v) { return v.set_slice_policy(2, 10001); }, [](const O& o) { return o.slice_policy; }, veraz::INVALID_SLICE_POLICY, 0},
      {"slice policy 1/1024", [](V& v) { return v.set_slice_policy(1, 1024); }, [](const O& o) { return o.slice_policy; }, veraz::SUCCESSED, 1},
      {"slice policy 1/1023", [](V& v) { return v.set_slice_policy(1, 1023); }, [](const O& o) { return o.slice_policy; }, veraz::INVALID_SLICE_POLICY, 0},
      {"slice policy 3", [](V& v) { return v.set_slice_policy(3, 1); }, [](const O& o) { return o.slice_policy; }, veraz::INVALID_SLICE_POLICY, 0},
      {"conn timeout 1", [](V& v) { return v.set_network_conn_timeout(1); }, [](const O& o) { return o.network_conn_timeout; }, veraz::SUCCESSED, 1},
      {"conn timeout 0", [](V& v) { return v.set_network_conn_timeout(0); }, [](const O& o) { return o.network_conn_timeout; }, veraz::INVALID_NETWORK_CONN_TIMEOUT, 3000},
      {"conn timeout 600001", [](V& v) { return v.set_network_conn_timeout(600001); }, [](const O& o) { return o.network_conn_timeout; }, veraz::INVALID_NETWORK_CONN_TIMEOUT, 3000},
      {"min speed -1", [](V& v) { return v.set_min_speed(-1); }, [](const O& o) { return o.min_speed; }, veraz::SUCCESSED, -1},
      {"min speed 0", [](V& v) { return v.set_min_speed(0); }, [](const O& o) { return o.min_speed; }, veraz::INVALID_NETWORK_READ_TIMEOUT, -1},
      {"min speed duration 86401", [](V& v) { return v.set_min_speed_duration(86401); }, [](const O& o) { return o.min_speed_duration; }, veraz::INVALID_NETWORK_READ_TIMEOUT, 0},
      {"min speed duration 5", [](V& v) { return v.set_min_speed_duration(5); }, [](const O& o) { return o.min_speed_duration; }, veraz::SUCCESSED, 5},
      {"retry 0", [](V& v) { return v.set_fetch_file_info_retry(0); }, [](const O& o) { return o.fetch_file_info_retry; }, veraz::SUCCESSED, 0},
      {"retry 11", [](V& v) { return v.set_fetch_file_info_retry(11); }, [](const O& o) { return o.fetch_file_info_retry; }, veraz::INVALID_FETCH_FILE_INFO_RETRY_TIMES, 1},
  };
  for (const Case& c : cases) {
    // Each case uses a fresh engine, so a value accepted by one case never becomes the "old value"
    // seen by the next.
    veraz::Veraz engine;
    EXPECT_EQ(c.set(engine), c.expected) << c.name;
    EXPECT_EQ(c.get(engine.options()), c.value_after) << c.name;
  }
}

}  // namespace
