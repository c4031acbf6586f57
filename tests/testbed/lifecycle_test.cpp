// The server process: start, stop, options, many connections at once, large files.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "curl_fetch.h"
#include "testbed_fixture.h"
#include "tests/support/dead_url.h"

// Declared so posix_spawn can hand the test's own environment to the spawned binary.
extern char** environ;

namespace {

using testbed_test::Fetch;
using testbed_test::TestbedFixture;
using testbed_test::WriteFile;

// The binary started directly, to see its output and exit status.
struct Child {
  // Set to -1 until posix_spawn writes the child's process id.
  pid_t pid = -1;
  // The child's stdout up to, but not including, the first newline. It is empty when nothing
  // arrives before end of file or a 30 s pause.
  std::string first_line;
};

// Runs the testbed binary with args, inserting its path as argv[0]. Stdout goes to a pipe and
// stderr to /dev/null. Returns once the first line is read and leaves the child running, so the
// caller must reap it, here through WaitExit.
Child Spawn(std::vector<std::string> args) {
  args.insert(args.begin(), testbed::TestbedBinary().string());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must live until posix_spawn has run.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child under their own numbers; the dup2 copy that
  // becomes stdout does not carry the flag.
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end, so the pipe reaches end of file once the child closes stdout.
  // Without this, the read loop would wait out the 30 s poll instead.
  close(out[1]);
  char c;
  // Reads one byte at a time so nothing past the first newline is taken. Each byte may wait up to
  // 30 s. The loop ends on time-out, a poll error, end of file or a newline.
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 30000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') child.first_line += c;
  close(out[0]);
  return child;
}

// Exit code, or -signal when killed; -1000 when it did not end within 20 s.
int WaitExit(pid_t pid) {
  // 2000 checks with a 10 ms sleep between them give the 20 s limit. WNOHANG keeps each check from
  // blocking.
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // For example, exit(2) gives 2 and death by SIGTERM gives -15.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is killed and then reaped with a blocking wait, so no zombie outlives a test that
  // failed to stop it.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1000;
}

int PortOf(const std::string& line) {
  constexpr std::string_view kPrefix = "listening on 127.0.0.1:";
  if (line.rfind(kPrefix, 0) != 0) return 0;
  // atoi stops at the first non-digit, so anything after the port is ignored.
  return std::atoi(line.c_str() + kPrefix.size());
}

// Through the shared fixture, each test starts with bed_ already serving root_, which holds
// files/a.bin.
class TestbedLifecycleTest : public TestbedFixture {};

TEST_F(TestbedLifecycleTest, StartWithoutARootFailsWithAReason) {
  std::string error;
  // Start returns null for a root that does not exist and puts a message naming the folder into
  // error.
  auto bed = testbed::Testbed::Start(dir_ / "no-such-folder", &error);
  EXPECT_EQ(bed, nullptr);
  EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
}

TEST_F(TestbedLifecycleTest, DestroyingTheHandleEndsTheServer) {
  pid_t pid = bed_->pid();
  // Signal 0 only checks that the process still exists.
  ASSERT_EQ(kill(pid, 0), 0);
  // A zombie still answers kill(pid, 0), so the ESRCH expected below holds only if destroying the
  // handle also reaps the process.
  bed_.reset();
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(TestbedLifecycleTest, StopSignalsEndItCleanlyEvenMidTransfer) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // Spawned directly, not through bed_, so that the signal can be sent and the exit code read.
    Child child = Spawn({"--root", root_.string()});
    int port = PortOf(child.first_line);
    ASSERT_GT(port, 0) << child.first_line;
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    // This fault stalls the body of /files/a.bin for 600 s after 10 bytes, so the download is
    // still open when the signal comes.
    auto fault = Fetch(base + "/__testbed/fault",
                       {.method = "POST",
                        .body = R"({"path":"/files/a.bin","stall_after_bytes":10,"stall_ms":600000})"});
    ASSERT_EQ(fault.status, 200);
    // The download runs on its own thread because Fetch blocks until the transfer ends. Its 60 s
    // limit lets the checks tell a stop from a time-out.
    std::thread download([&] {
      auto r = Fetch(base + "/files/a.bin", {.timeout_ms = 60000});
      EXPECT_NE(r.code, CURLE_OK);  // cut short by the stop, not by the time-out
      EXPECT_NE(r.code, CURLE_OPERATION_TIMEDOUT);
    });
    // Once the request is listed, its body is stalled.
    for (int i = 0; i < 500; ++i) {
      // An empty list comes back as the literal "[]", so any other body means the download has
      // reached the server. After about 5 s the signal goes out anyway.
      auto r = Fetch(base + "/__testbed/requests");
      if (r.body != "[]") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child.pid, sig);
    // Exit code 0 is needed for both SIGTERM and SIGINT, so the server must stop by itself rather
    // than die by the signal. Death by the signal would show as -15 or -2.
    EXPECT_EQ(WaitExit(child.pid), 0);
    // Joined only after the exit, because the download ends when the server drops the connection.
    download.join();
  }
}

TEST_F(TestbedLifecycleTest, ChosenPortAndBadArguments) {
  const int port = support::FreeLoopbackPort();
  ASSERT_NE(port, 0);

  Child child = Spawn({"--root", root_.string(), "--port", std::to_string(port)});
  // With --port given, the startup line names exactly that port.
  EXPECT_EQ(child.first_line, "listening on 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(port) + "/files/a.bin").body.size(),
            content_.size());
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid), 0);

  // The four sets are a port with trailing letters, no --root, an unknown option, and --root
  // without a value. Each must print no line and exit with code 2.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--port", "80x", "--root", "/"},
                                             {"--port", "8080"},
                                             {"--root", "/", "--frobnicate", "1"},
                                             {"--root"}}) {
    Child bad = Spawn(args);
    EXPECT_EQ(bad.first_line, "");
    EXPECT_EQ(WaitExit(bad.pid), 2);
  }
}

TEST_F(TestbedLifecycleTest, EndsByItselfWhenItsParentIsGone) {
  // Started "for" another process than its real parent: it sees that parent gone.
  Child child = Spawn({"--root", root_.string(), "--parent-pid", "1"});
  // It still prints its port, and then exits with code 0 within 20 s without being sent a signal.
  EXPECT_GT(PortOf(child.first_line), 0);
  EXPECT_EQ(WaitExit(child.pid), 0);
}

// A libcurl write callback that appends each chunk to the string given as WRITEDATA. Returning
// size * count tells curl every byte was taken; any other value aborts the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

TEST_F(TestbedLifecycleTest, HundredRangesAtOnceAreEachExact) {
  const size_t kSize = 4 * 1024 * 1024;
  const int kRanges = 100;
  std::string content = testbed_test::Pattern(kSize);
  WriteFile(root_ / "big.bin", content);
  std::string url = bed_->Url("/big.bin");

  // One multi handle drives all 100 transfers from this thread, so the server sees them at the
  // same time.
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> handles(kRanges);
  std::vector<std::string> bodies(kRanges);
  std::vector<std::string> ranges(kRanges);
  // 4194304 / 100 rounds down to 41943. The last range also takes the 4 bytes left over, so it
  // covers 4152357-4194303, which is 41947 bytes.
  const size_t slice = kSize / kRanges;
  for (int i = 0; i < kRanges; ++i) {
    size_t first = i * slice;
    // Ranges are inclusive, so slice 0 is 0-41942.
    size_t last = i == kRanges - 1 ? kSize - 1 : first + slice - 1;
    ranges[i] = std::to_string(first) + "-" + std::to_string(last);
    handles[i] = curl_easy_init();
    curl_easy_setopt(handles[i], CURLOPT_URL, url.c_str());
    curl_easy_setopt(handles[i], CURLOPT_RANGE, ranges[i].c_str());
    curl_easy_setopt(handles[i], CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(handles[i], CURLOPT_WRITEDATA, &bodies[i]);
    // NOSIGNAL keeps libcurl from using signals for its time-outs, and the 120 s time-out bounds
    // each transfer.
    curl_easy_setopt(handles[i], CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handles[i], CURLOPT_TIMEOUT, 120L);
    curl_multi_add_handle(multi, handles[i]);
  }
  int running = 0;
  // Each perform moves every transfer on and updates running. The poll then waits up to 1 s for
  // activity, so the loop does not spin.
  do {
    curl_multi_perform(multi, &running);
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  } while (running > 0);
  int done = 0;
  CURLMsg* msg;
  int left = 0;
  // Each finished transfer leaves one CURLMSG_DONE message, so counting them shows that all 100
  // ended.
  while ((msg = curl_multi_info_read(multi, &left))) {
    if (msg->msg == CURLMSG_DONE) {
      EXPECT_EQ(msg->data.result, CURLE_OK);
      ++done;
    }
  }
  EXPECT_EQ(done, kRanges);
  for (int i = 0; i < kRanges; ++i) {
    long status = 0;
    curl_easy_getinfo(handles[i], CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(status, 206) << ranges[i];
    size_t first = i * slice;
    // Only bodies[i].size() bytes are compared, which keeps the content check apart from the
    // length check below.
    EXPECT_TRUE(bodies[i] == content.substr(first, bodies[i].size())) << ranges[i];
    EXPECT_EQ(bodies[i].size(), i == kRanges - 1 ? kSize - first : slice) << ranges[i];
    curl_multi_remove_handle(multi, handles[i]);
    curl_easy_cleanup(handles[i]);
  }
  curl_multi_cleanup(multi);
  // Each ranged GET is listed once, so there are exactly 100 entries.
  EXPECT_EQ(bed_->Requests().size(), static_cast<size_t>(kRanges));
}

// Counts the bytes of a body and keeps only its first and last few.
struct Tally {
  uint64_t bytes = 0;
  // The first 8 bytes of the body, filled across several calls if the chunks are short.
  std::string head;
  // The last 8 bytes: each chunk is appended, and then everything but the final 8 is dropped.
  std::string tail;
};

// Tallies a body without holding it, keeping at most 8 head bytes and, between calls, 8 tail
// bytes.
size_t CountBody(char* data, size_t size, size_t count, void* user) {
  auto* tally = static_cast<Tally*>(user);
  size_t n = size * count;
  // min covers a chunk shorter than what is still wanted: chunks of 3 and then 10 bytes give 3,
  // then 5.
  if (tally->head.size() < 8) tally->head.append(data, std::min<size_t>(n, 8 - tally->head.size()));
  tally->tail.append(data, n);
  if (tally->tail.size() > 8) tally->tail.erase(0, tally->tail.size() - 8);
  tally->bytes += n;
  return n;
}

// Reads VmHWM, the peak resident size in kB, from /proc/<pid>/status. "VmHWM:   12345 kB" gives
// 12345, because atol skips the spaces and stops at " kB". Returns -1 when the file or the line is
// missing.
long PeakMemoryKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

TEST_F(TestbedLifecycleTest, OneGibFileIsStreamedNotLoaded) {
  const uint64_t kSize = 1ull << 30;
  {
    // Sparse: only the marked ends take disk space.
    std::ofstream out(root_ / "huge.bin", std::ios::binary);
    out << "HEADMARK";
    // The seek leaves a hole before the tail marker that reads back as zeros, and makes the file
    // exactly 1073741824 bytes long.
    out.seekp(static_cast<std::streamoff>(kSize - 8));
    out << "TAILMARK";
  }
  auto head = Fetch(bed_->Url("/huge.bin"), {.method = "HEAD"});
  EXPECT_EQ(head.header("content-length"), std::to_string(kSize));
  // A suffix range of 8 asks for bytes 1073741816-1073741823, which is where TAILMARK was written.
  auto end = Fetch(bed_->Url("/huge.bin"), {.headers = {"Range: bytes=-8"}});
  EXPECT_EQ(end.body, "TAILMARK");
  EXPECT_EQ(end.header("content-range"), "bytes 1073741816-1073741823/1073741824");

  Tally tally;
  CURL* curl = curl_easy_init();
  std::string url = bed_->Url("/huge.bin");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CountBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &tally);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_cleanup(curl);
  EXPECT_EQ(tally.bytes, kSize);
  EXPECT_EQ(tally.head, "HEADMARK");
  EXPECT_EQ(tally.tail, "TAILMARK");
  // Well below the file's size: the body never sat in memory.
  long peak_kb = PeakMemoryKb(bed_->pid());
  EXPECT_GT(peak_kb, 0);
  // 256 * 1024 kB is 256 MiB, a quarter of the file, measured over this test's server's whole
  // life.
  EXPECT_LT(peak_kb, 256 * 1024);
}

}  // namespace
