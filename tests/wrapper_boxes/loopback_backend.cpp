// The feedback box starts real diagnosis packages, packed with the module this binary
// carries: their uploads go to a loopback address where nothing listens, never to the
// built-in backend.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "tests/support/dead_url.h"

namespace {

class LoopbackBackend : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("VANTREL_BACKEND_URL", support::DeadUrl().c_str(), 0);
    ::setenv("VANTREL_TEST_BACKEND_URL", support::DeadUrl().c_str(), 0);
  }
};

[[maybe_unused]] ::testing::Environment* const kLoopbackBackend =
    ::testing::AddGlobalTestEnvironment(new LoopbackBackend);

}  // namespace
