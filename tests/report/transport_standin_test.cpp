// The stand-in transport (goes with it): it keeps what it is handed, sends nothing and says
// so at stop.

#include <gtest/gtest.h>

#include "report/host_log.h"
#include "report/transport_mgr.h"

namespace brevox {
namespace {

TEST(TransportStandInTest, StopLogsHowManyEventsWereDropped) {
  std::vector<std::string> lines;
  SetHostLog([&](std::string_view, const std::string& message) { lines.push_back(message); });
  auto& transport = TransportMgr::Instance();
  transport.Start();
  transport.Stop();  // forget whatever an earlier test handed over
  lines.clear();
  for (int i = 0; i < 3; ++i) transport.AddRequest(std::make_shared<BrevoxRequest>("e", Record{{"k", "v"}}));
  transport.Stop();
  transport.Stop();  // nothing more to say
  SetHostLog({});
  EXPECT_EQ(lines, std::vector<std::string>{"report transport not built yet: 3 events dropped, none sent"});
}

}  // namespace
}  // namespace brevox
