// The event record of a fresh process: the order of the writes (common parameters over
// event parameters, fixed fields over both), "seq" from 0, one "session_id", "A3" always
// the device id, the getters run per event, and "A100" counting per program across runs.

#include <regex>

#include "helper_runs.h"
#include "platform/paths.h"
#include "report/ini_file.h"
#include "tests/support/temp_prefix.h"

namespace {

using nlohmann::json;

class EventRecordTest : public ::testing::Test {
 protected:
  // Host path of a file under the roaming application data folder ("a\\b.ini").
  static std::filesystem::path AppData(const std::string& relative) {
    return *platform::ToHostPath(platform::KnownFolderPath(platform::KnownFolder::RoamingAppData) + "\\" + relative);
  }

  support::TempPrefix prefix_;
  report_test::HelperRuns runs_;
};

TEST_F(EventRecordTest, WritesOverrideInOrderAndFixedFieldsComeLast) {
  const auto program = runs_.Install("recorder.exe");
  const auto records = runs_.Run(program, {"prepare", "3"});
  ASSERT_EQ(records.size(), 3u);

  const std::regex hex32("[0-9a-f]{32}");
  const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const json& r = records[i];
    EXPECT_EQ(r["seq"], std::to_string(i));
    EXPECT_EQ(r["event_time"], std::to_string(1000 + i));  // not the event's "1"
    EXPECT_EQ(r["A34"], r["event_time"]);
    EXPECT_EQ(r["locale"], "common-locale");  // the common parameter wins
    EXPECT_EQ(r["custom"], "v");
    EXPECT_EQ(r["session_id"], "S1");
    EXPECT_EQ(r["event_code"], "helper_event");
    EXPECT_EQ(r["log_version"], "1.1.2.3");
    EXPECT_EQ(r["report_count"], "0");
    EXPECT_EQ(r["platform"], "win");
    EXPECT_EQ(r["A99"], "Y");
    EXPECT_EQ(r["A67"], "recorder.exe");
    EXPECT_EQ(r["A88"], "");
    // A common "A3" was given, yet the record's "A3" is the device id.
    EXPECT_TRUE(std::regex_match(r["A3"].get<std::string>(), hex32)) << r["A3"];
    EXPECT_EQ(r["A50"], r["A3"]);
    EXPECT_TRUE(std::regex_match(r["log_id"].get<std::string>(), guid)) << r["log_id"];
    EXPECT_EQ(r["getter_calls"], std::to_string(i + 1));
  }
  EXPECT_NE(records[0]["log_id"], records[1]["log_id"]);
  EXPECT_EQ(records[0]["A3"], records[2]["A3"]);
}

TEST_F(EventRecordTest, CounterGrowsPerProgramAcrossRunsAndSequenceTimeIsRead) {
  ASSERT_TRUE(brevox::WriteProfileString(AppData("Morlune\\BxConfig\\HELPERKEY0000001.ini"), "seq_time", "timestamp",
                                         "1717000000123"));
  const auto first = runs_.Install("first.exe");
  const auto second = runs_.Install("second.exe");

  const auto run1 = runs_.Run(first, {"report", "2", "0"});
  const auto run2 = runs_.Run(first, {"report", "2", "0"});
  const auto other = runs_.Run(second, {"report", "1", "0"});
  ASSERT_EQ(run1.size(), 2u);
  ASSERT_EQ(run2.size(), 2u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(run1[0]["A100"], "1");
  EXPECT_EQ(run1[1]["A100"], "2");
  EXPECT_EQ(run2[0]["A100"], "3");
  EXPECT_EQ(run2[1]["A100"], "4");
  EXPECT_EQ(other[0]["A100"], "1");  // a program of its own
  EXPECT_EQ(run1[0]["A88"], "1717000000123");
  // The reporter's worker passes the events on in the order they came.
  EXPECT_EQ(run2[0]["event_code"], "helper_event_0");
  EXPECT_EQ(run2[1]["event_code"], "helper_event_1");
  EXPECT_EQ(run2[0]["seq"], "0");  // a new process starts again at 0

  const std::string counters = support::ReadFile(AppData("Morlune\\BrevoxConfig\\HELPERKEY0000001.ini"));
  EXPECT_NE(counters.find("[first.exe]\r\nlogid=4\r\n"), std::string::npos) << counters;
  EXPECT_NE(counters.find("[second.exe]\r\nlogid=1\r\n"), std::string::npos) << counters;
}

TEST_F(EventRecordTest, ClientLogExistsOnlyInDebugMode) {
  const auto quiet = runs_.Install("quiet.exe");
  runs_.Run(quiet, {"report", "1", "0"});
  EXPECT_FALSE(std::filesystem::exists(quiet.parent_path() / "brevox_report.log"));

  const auto debug = runs_.Install("debug.exe");
  runs_.Run(debug, {"report", "2", "1"});
  const auto lines = support::ReadLines(debug.parent_path() / "brevox_report.log");
  ASSERT_GE(lines.size(), 3u);
  const std::regex start(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[tid=\d+\]\[Info\]\[sdk_log\.cpp:Brevox::Logger::Start@:\d+\] Start\.\.\.)");
  EXPECT_TRUE(std::regex_match(lines.front(), start)) << lines.front();
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} End\.\.\.)")))
      << lines.back();
  const std::string log = support::ReadFile(debug.parent_path() / "brevox_report.log");
  EXPECT_NE(log.find("sdk init debug:true, db path:"), std::string::npos);
  // The transport logs into the client's log too.
  EXPECT_NE(log.find("Run_Request, event_code=helper_event_1"), std::string::npos) << log;
}

TEST_F(EventRecordTest, DovraIdentifierComesFromTheLibraryBesideTheProgram) {
  const auto without = runs_.Install("plain.exe");
  const auto none = runs_.Run(without, {"dovra"});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0]["q36"], "");

  const auto with = runs_.Install("with.exe");
  std::filesystem::copy_file(VANTREL_DOVRA_FIXTURE, with.parent_path() / "dovra.dll");
  const auto answer = runs_.Run(with, {"dovra"});
  ASSERT_EQ(answer.size(), 1u);
  // The fixture fails the first initialisation (flag 1) and answers after the second.
  const std::string guid = answer[0]["guid"];
  EXPECT_EQ(answer[0]["before"], "");
  EXPECT_EQ(answer[0]["q36"], "dovra-" + guid.substr(0, 8));
  EXPECT_EQ(answer[0]["cached"], answer[0]["q36"]);
}

}  // namespace
