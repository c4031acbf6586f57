// The start toast on a machine without a session bus: the notification library starts,
// showing fails, and the failure is one log line; the caller goes on.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "toast/system_toast.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class NoSessionBusTest : public ::testing::Test {
 protected:
  NoSessionBusTest() {
    // A bus address where nothing listens, and no runtime folder or display through which
    // a bus could be found or started.
    bus_.Set("unix:path=" + (folder_.path() / "no-bus").string());
    runtime_.Set(folder_.path().string());
    display_.Unset();
    wayland_.Unset();
  }

  std::vector<std::string> ToastLines() {
    std::vector<std::string> lines;
    for (const auto& line : log_.Drain()) {
      if (line.find("[ShowToast]") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  support::TempFolder folder_{"vantrel-toast"};
  support::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS"};
  support::ScopedEnv runtime_{"XDG_RUNTIME_DIR"};
  support::ScopedEnv display_{"DISPLAY"};
  support::ScopedEnv wayland_{"WAYLAND_DISPLAY"};
  support::LogCapture log_{folder_.path() / "log"};
};

TEST_F(NoSessionBusTest, EachShowLogsItsFailureAndReturns) {
  ASSERT_TRUE(log_.started());
  system_toast::ShowToast("MorluneZonmart开始下载", "MorluneZonmart将为您在电脑上启动手机软件，请稍候");
  system_toast::MakeStartToast()->Show("title", "body");
  const auto lines = ToastLines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  for (const auto& line : lines) EXPECT_THAT(line, HasSubstr("]: showToast fail"));
  // Setting the library up works without a bus; only the showing fails.
  EXPECT_THAT(lines, Not(Contains(HasSubstr("initialize fail"))));
}

}  // namespace
