// The report service of the testbed: its options, its control calls, and a stop while a
// client hangs on it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "report/request_build.h"
#include "report/session_key.h"
#include "testbed/client/testbed.h"
#include "tests/support/child_process.h"
#include "tests/support/dead_url.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

bool WaitForFile(const fs::path& file) {
  // Waits up to 3000 × 10 ms, about 30 s, and returns whether the file exists at the end.
  for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(file);
}

// Exit code, -signal when killed, -1000 when it did not end within 20 s (then killed).
int EndWithin20s(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1000;
}

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port goes into 16 bits in network byte order, so the caller must pass a valid port.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ReportServiceOptions, WritesThePublicKeyAndStopsWhileAClientHangs) {
  support::TempFolder folder("report-service");
  fs::create_directories(folder / "root");
  const int report_port = support::FreeLoopbackPort();
  ASSERT_GT(report_port, 0);
  const fs::path key_file = folder / "service.pem";
  // Runs the binary with the report service on a chosen port, writing its public key to key_file
  // and its events to events.jsonl.
  const pid_t pid = support::StartProgram(
      testbed::TestbedBinary(),
      {"--root", (folder / "root").string(), "--report-port", std::to_string(report_port), "--report-public-key",
       key_file.string(), "--report-record", (folder / "events.jsonl").string()},
      true);
  ASSERT_GT(pid, 0);
  // The key is read only once its file appears, after up to about 30 s.
  ASSERT_TRUE(WaitForFile(key_file));
  const std::string pem = support::ReadFile(key_file);
  EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
  // The written PEM must be usable by MakeSessionKey.
  const brevox::SessionKey session = brevox::MakeSessionKey(pem, {});
  EXPECT_EQ(session.encrypted.size(), 172u);

  // A client that connects and sends half a frame, then nothing: the stop must not wait
  // for it.
  int fd = -1;
  // Retries connecting for up to 300 × 10 ms, about 3 s.
  for (int i = 0; i < 300 && fd < 0; ++i) {
    fd = ConnectTo(report_port);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fd, 0);
  // The frame is incomplete and never finished. MSG_NOSIGNAL keeps a closed peer from raising
  // SIGPIPE in the test.
  ASSERT_EQ(::send(fd, "\x01\x00", 2, MSG_NOSIGNAL), 2);
  // The pause gives the service time to accept the connection and start reading before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(pid, SIGTERM);
  // The exit must come within 20 s while the client is still connected; fd is closed only
  // afterwards.
  EXPECT_EQ(EndWithin20s(pid), 0);
  ::close(fd);
}

TEST(ReportServiceOptions, BadValuesAreRefused) {
  support::TempFolder folder("report-service");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--report-port", "70000"}, {"--report-port", "x"}, {"--report-record"}}) {
    std::vector<std::string> all{"--root", folder.path().string()};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_EQ(support::RunProgram(testbed::TestbedBinary(), all, true), 2) << args[0];
  }
}

// Starts a testbed with the report service on, in a new folder for each test. report_port() gives
// its port.
class ReportServiceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "root");
    testbed::StartOptions options;
    options.root = folder_ / "root";
    options.report_service = true;
    std::string error;
    bed_ = testbed::Testbed::Start(options, &error);
    ASSERT_NE(bed_, nullptr) << error;
  }

  // Declared before bed_, so bed_ is destroyed first and the server stops before the folder goes.
  support::TempFolder folder_{"report-service"};
  std::unique_ptr<testbed::Testbed> bed_;
};

TEST_F(ReportServiceControl, ModesAndStatus) {
  EXPECT_FALSE(bed_->SetReportMode("sideways"));
  // An unknown mode is refused, and last_error carries the HTTP status 400.
  EXPECT_NE(bed_->last_error().find("400"), std::string::npos) << bed_->last_error();
  ASSERT_TRUE(bed_->SetReportMode("down"));
  // In down mode nothing accepts on the report port, so connect fails.
  EXPECT_EQ(ConnectTo(bed_->report_port()), -1);
  nlohmann::json status = bed_->ReportStatus();
  EXPECT_EQ(status["mode"], "down");
  EXPECT_EQ(status["port"], bed_->report_port());
  // A reset brings the service back up.
  ASSERT_TRUE(bed_->Reset());
  const int fd = ConnectTo(bed_->report_port());
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(bed_->ReportStatus()["mode"], "normal");
}

TEST_F(ReportServiceControl, UnreadableRequestsAreCountedNotAnswered) {
  const int fd = ConnectTo(bed_->report_port());
  ASSERT_GE(fd, 0);
  const std::string junk = std::string("\x00\x09", 2) + "junk\r\n" + "x";
  ASSERT_EQ(::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
  ::shutdown(fd, SHUT_WR);
  char buffer[64];
  EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 0);
  ::close(fd);
  const nlohmann::json status = bed_->ReportStatus();
  // The unreadable request is listed once under errors and not as an event.
  ASSERT_EQ(status["errors"].size(), 1u) << status.dump();
  EXPECT_TRUE(status["events"].empty());
}

TEST(ReportServiceAbsent, ControlCallsSayItDoesNotRun) {
  support::TempFolder folder("report-service");
  std::string error;
  // Started without report options, so the report port is 0, the status is null, and a mode call
  // fails with 404.
  auto bed = testbed::Testbed::Start(folder.path(), &error);
  ASSERT_NE(bed, nullptr) << error;
  EXPECT_EQ(bed->report_port(), 0);
  EXPECT_TRUE(bed->ReportStatus().is_null());
  EXPECT_FALSE(bed->SetReportMode("normal"));
  EXPECT_NE(bed->last_error().find("404"), std::string::npos) << bed->last_error();
}

}  // namespace
