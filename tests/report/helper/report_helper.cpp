// A program that uses the report client the way the installer does, so that the tests can
// look at what one process does from its start: the first "seq", the per-program counter,
// the client's own log beside the program and the dovra library beside it.
//
//   report_helper <out file> prepare <count>        records without starting the client
//   report_helper <out file> report <count> <0|1>   start (debug 0 or 1), report, stop
//   report_helper <out file> dovra                  the dovra identifier
//
// Records are written to the out file as one JSON object per line.

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "report/brevox_client.h"
#include "report/dovra.h"
#include "report/reporter.h"

namespace {

void WriteRecord(std::ofstream& out, const brevox::Record& record) {
  nlohmann::json line = nlohmann::json::object();
  for (const auto& [key, value] : record) line[key] = value;
  out << line.dump() << "\n";
}

brevox::ParamGetters Getters() {
  static int calls = 0;
  return {{"getter_calls", [] { return std::to_string(++calls); }}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ofstream out(argv[1], std::ios::trunc);
  const std::string mode = argv[2];
  const int count = argc > 3 ? std::atoi(argv[3]) : 0;
  const brevox::Params event{{"locale", "event-locale"}, {"event_time", "1"}, {"custom", "v"}};

  if (mode == "prepare") {
    brevox::BrevoxClient::set_common_params({{"session_id", "S1"}, {"locale", "common-locale"}, {"A3", "given"}});
    brevox::BrevoxClient::set_common_param_getters(Getters());
    for (int i = 0; i < count; ++i) WriteRecord(out, brevox::BrevoxClient::PrepareParams("helper_event", event, 1000 + i));
    return 0;
  }
  if (mode == "report") {
    brevox::BrevoxConfig config;
    config.app_key = "HELPERKEY0000001";
    config.debug = argc > 4 && std::string(argv[4]) == "1";
    brevox::BrevoxClient::set_record_observer(
        [&out](const std::string&, const brevox::Record& record) { WriteRecord(out, record); });
    auto& reporter = vantrel_report::Reporter::Instance();
    reporter.Init(config, {{"session_id", "S2"}}, Getters());
    for (int i = 0; i < count; ++i) reporter.Report("helper_event_" + std::to_string(i), event);
    reporter.Shutdown();
    brevox::BrevoxClient::UninitSDK();
    return 0;
  }
  if (mode == "dovra") {
    brevox::BrevoxConfig config;
    config.app_key = "HELPERKEY0000001";
    brevox::BrevoxClient::InitSDK(config);
    const std::string first = brevox::CachedDovraIdentifier();
    out << nlohmann::json{{"before", first}, {"q36", brevox::DovraIdentifier()},
                          {"cached", brevox::CachedDovraIdentifier()}, {"guid", brevox::BrevoxClient::BrevoxDeviceId()}}
               .dump()
        << "\n";
    brevox::BrevoxClient::UninitSDK();
    return 0;
  }
  return 2;
}
