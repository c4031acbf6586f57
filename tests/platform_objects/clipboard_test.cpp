#include "platform/clipboard.h"

#include <nlohmann/json.hpp>

#include "platform/system_stores.h"
#include "test_support.h"

namespace {

using namespace objects_test;
using platform::ClipboardStore;

// Each case runs with its own session variables and clipboard programs on PATH.
class ClipboardTest : public PrefixTest {
 protected:
  void SetUp() override {
    PrefixTest::SetUp();
    tools_ = root_ / "tools";
    fs::create_directories(tools_);
    path_.Set(tools_.string());  // only the fakes: the host's own programs stay out
    display_.Unset();
    wayland_.Unset();
  }

  void InstallFake(const std::string& tool) { fs::create_symlink(kHelper, tools_ / tool); }

  fs::path tools_;
  ScopedEnv path_{"PATH"};
  ScopedEnv display_{"DISPLAY"};
  ScopedEnv wayland_{"WAYLAND_DISPLAY"};
  ScopedEnv record_{"VANTREL_TEST_RECORD"};
  ScopedEnv input_env_{"VANTREL_TEST_INPUT"};
  ScopedEnv exit_{"VANTREL_TEST_EXIT"};
};

TEST_F(ClipboardTest, TheDisplaysClipboardTakesTheTextThroughItsProgram) {
  const std::string text = "Diagnosis Path: vantrel/diagnosis/x.7z\nChannel Id: 2000\ncode-0-d0-0-d1-0-d2-0-d3-0";
  struct Case {
    const char* variable;
    const char* program;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"DISPLAY", "xclip", {"-selection", "clipboard"}},
      {"WAYLAND_DISPLAY", "wl-copy", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    InstallFake(c.program);
    ScopedEnv session(c.variable, "test-session");
    const fs::path input = root_ / (std::string(c.program) + ".in");
    const fs::path record = root_ / (std::string(c.program) + ".json");
    input_env_.Set(input.string());
    record_.Set(record.string());

    EXPECT_EQ(platform::PutOnClipboard(text), ClipboardStore::Display);
    EXPECT_EQ(ReadFile(input), text);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(record)).get<std::vector<std::string>>(), c.args);
    EXPECT_FALSE(platform::GetClipboardText()) << "the prefix's file is for machines without a display";
    // The text went through a file of the prefix; none is left behind.
    for (const auto& entry : fs::directory_iterator(prefix_ / "system")) {
      EXPECT_EQ(entry.path().filename().string().find(".clipboard"), std::string::npos) << entry.path();
    }
    fs::remove(tools_ / c.program);
  }
}

TEST_F(ClipboardTest, WithoutADisplayOrAWorkingProgramThePrefixFileTakesIt) {
  // No display at all.
  EXPECT_EQ(platform::PutOnClipboard("first"), ClipboardStore::PrefixFile);
  EXPECT_EQ(platform::GetClipboardText(), "first");

  // A display, but no clipboard program on PATH.
  display_.Set(":0");
  EXPECT_EQ(platform::PutOnClipboard("second"), ClipboardStore::PrefixFile);
  EXPECT_EQ(platform::GetClipboardText(), "second");

  // A clipboard program that fails.
  InstallFake("xclip");
  exit_.Set("1");
  EXPECT_EQ(platform::PutOnClipboard("third"), ClipboardStore::PrefixFile);
  EXPECT_EQ(platform::GetClipboardText(), "third");
}

}  // namespace
