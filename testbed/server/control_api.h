#pragma once

#include <httplib.h>

namespace testbed {

class TestbedServer;

inline constexpr const char* kControlPrefix = "/__testbed/";

// Answers a request under "/__testbed/" (scenario, fault, answer, reset, requests,
// uploads, files, report). Control calls are not recorded and take no faults.
void HandleControl(TestbedServer& server, const httplib::Request& req,
                   httplib::Response& res, const httplib::ContentReader* reader);

}  // namespace testbed
