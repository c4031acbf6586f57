// The automation server against askers that misbehave: malformed requests, connections
// that stay silent or trickle, too many of them. The askers speak the raw channel from a
// helper thread while the UI thread serves the window.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kits/ui/automation.h"
#include "kits/ui/unix_socket.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/ui_kit.h"
#include "tests/ui/sample_windows.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace net = ui::net;

net::Fd Open(const std::filesystem::path& socket) {
  std::string error;
  net::Fd fd = net::Connect(socket, 5s, &error);
  EXPECT_TRUE(fd.Valid()) << error;
  return fd;
}

// The answer line on `fd`, parsed; nullopt when none comes within `limit`.
std::optional<nlohmann::json> AnswerOn(int fd, std::chrono::milliseconds limit = 15s) {
  std::string reply;
  if (!net::ReadLine(fd, reply, 1 << 20, Clock::now() + limit)) return std::nullopt;
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Sends `bytes` as they are on a new connection and reads the answer.
std::optional<nlohmann::json> Exchange(const std::filesystem::path& socket, const std::string& bytes) {
  net::Fd fd = Open(socket);
  if (!fd.Valid() || !net::WriteAll(fd.Get(), bytes.data(), bytes.size(), Clock::now() + 5s)) return std::nullopt;
  return AnswerOn(fd.Get());
}

// Whether the server closed `fd` (end of stream) within `limit`.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = Clock::now() + limit;
  // ReadLine fails at the end of the stream and at the deadline alike: tell them apart.
  return !net::ReadLine(fd, line, 1 << 20, deadline) && Clock::now() < deadline;
}

class AutomationServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(support::LoadEmbeddedSkin());
    ASSERT_TRUE(window_.Create(nullptr, "MorluneZonmart", true));
  }
  void TearDown() override {
    ui::Shutdown();
    ui::ClearSkin();
  }

  // Runs `asker` on a helper thread (given the window's socket) while the UI thread
  // serves the window.
  template <class Asker>
  void Ask(Asker asker) {
    std::atomic<bool> done{false};
    std::thread helper([&] {
      const auto window = ui::FindWindow("vantrel_install");
      if (window) {
        asker(window->socket);
      } else {
        ADD_FAILURE() << "the window is not listed";
      }
      done = true;
      ui::WakeMessageLoop();
    });
    ui::RunMessageLoop([&] { return done.load(); }, 120s);
    helper.join();
  }

  support::TempPrefix prefix_{"vantrel-ui-automation"};
  sample::MainWindow window_;
};

TEST_F(AutomationServerTest, MalformedRequestsGetAnErrorAndTheWindowGoesOn) {
  struct Case {
    std::string line;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"op": 5})", "no operation named in the request"},
      {R"({"op": null})", "no operation named in the request"},
      {R"({"op": {"name": "click"}})", "no operation named in the request"},
      {R"({"control": "install_btn"})", "no operation named in the request"},
      {R"({"op": "click", "control": {"name": "install_btn"}})", "no control named in the request"},
      {R"({"op": "text", "control": 7})", "no control named in the request"},
      {R"({"op": "click"})", "no control named in the request"},
      {R"({"op": "launch"})", R"(unknown operation "launch")"},
      {"null", "the request does not parse"},
      {"[1, 2]", "the request does not parse"},
      {R"("info")", "the request does not parse"},
      {"{not json", "the request does not parse"},
      {std::string(70 * 1024, 'x'), "the request is too long"},
      // An object whose member nests far deeper than any request: refused, not copied.
      {R"({"op": "info", "x": )" + std::string(20000, '[') + std::string(20000, ']') + "}",
       "the request does not parse"},
  };
  Ask([&](const std::filesystem::path& socket) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line.substr(0, 60));
      const auto answer = Exchange(socket, c.line + "\n");
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->value("ok", true), false);
      EXPECT_EQ(answer->value("error", ""), c.error);
    }
    // The window still answers.
    const auto text = Exchange(socket, R"({"op": "text", "control": "install_btn"})" "\n");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->value("ok", false), true) << text->dump();
    EXPECT_EQ(text->value("text", ""), "立即安装");
  });
}

// Askers that connect and send nothing, or part of a line, or trickle, hold only their own
// connections: another asker is answered at once, and each silent one is let go at its
// own deadline.
TEST_F(AutomationServerTest, IdleConnectionsDelayNoOne) {
  Ask([&](const std::filesystem::path& socket) {
    std::vector<net::Fd> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(Open(socket));
    idle.push_back(Open(socket));
    ASSERT_TRUE(net::WriteAll(idle.back().Get(), R"({"op": "te)", 10, Clock::now() + 5s));
    net::Fd trickle = Open(socket);
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
      const std::string request = R"({"op": "info"})";
      for (std::size_t i = 0; trickling && i < request.size(); ++i) {
        net::WriteAll(trickle.Get(), &request[i], 1, Clock::now() + 1s);
        std::this_thread::sleep_for(300ms);
      }
    });

    // Five idle connections used to cost 2 s each before this answer.
    const auto started = Clock::now();
    const auto answer = Exchange(socket, R"({"op": "info"})" "\n");
    const auto took = Clock::now() - started;
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("class", ""), "vantrel_install");
    EXPECT_LT(took, 5s) << "an idle connection held the answer back";

    for (const auto& fd : idle) EXPECT_TRUE(ClosedWithin(fd.Get(), 30s)) << "an idle connection is never let go";
    trickling = false;
    trickler.join();
  });
}

TEST_F(AutomationServerTest, ConnectionsBeyondTheLimitAreToldSo) {
  Ask([&](const std::filesystem::path& socket) {
    std::vector<net::Fd> held;
    for (int i = 0; i < 40; ++i) held.push_back(Open(socket));
    // A connection past the limit is answered and closed at once; the others wait for a
    // line until their own deadline and are closed without an answer.
    int busy = 0;
    for (const auto& fd : held) {
      const auto answer = AnswerOn(fd.Get(), 20s);
      if (!answer) continue;
      EXPECT_EQ(answer->value("error", ""), "busy: too many connections");
      ++busy;
    }
    EXPECT_EQ(busy, 8);
    // Once the silent ones are let go, the window answers again.
    held.clear();
    std::optional<nlohmann::json> answer;
    for (int i = 0; i < 100 && !(answer && answer->value("ok", false)); ++i) {
      answer = Exchange(socket, R"({"op": "info"})" "\n");
      if (!(answer && answer->value("ok", false))) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("ok", false), true) << answer->dump();
  });
}

}  // namespace
