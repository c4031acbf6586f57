#pragma once
// The renderer of an interaction test binary (VANTREL_UI_TEST_RENDERER): "headless"
// forces the headless renderer; "sdl" starts a private X server and forces SDL.

#include <memory>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/xvfb_display.h"

namespace support {

class UiTestRenderer {
 public:
  UiTestRenderer() : choice_("VANTREL_UI") {
    const std::string renderer = VANTREL_UI_TEST_RENDERER;
    if (renderer == "sdl") {
      display_ = std::make_unique<XvfbDisplay>();
      if (!display_->ok()) {
        why_ = "no X server for the SDL renderer: " + display_->error();
        return;
      }
    }
    choice_.Set(renderer);
    ok_ = true;
  }

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  ScopedEnv choice_;
  std::unique_ptr<XvfbDisplay> display_;
  bool ok_ = false;
  std::string why_;
};

}  // namespace support
