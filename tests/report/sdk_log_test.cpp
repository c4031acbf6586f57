// The client's own log: line format and rotation.

#include <gtest/gtest.h>

#include "report/sdk_log.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace brevox {
namespace {

TEST(SdkLogTest, LineFormat) {
  SdkLogRecord record{kLogWarn, "C:\\src\\report\\transport.cpp", "Run", 42, 77, 0, "hello"};
  // 1970-01-01 in local time; only the time part depends on the zone.
  const std::string line = FormatSdkLogLine(record);
  EXPECT_NE(line.find(" [tid=77][Warn][transport.cpp:Run@:42] hello\n"), std::string::npos) << line;
  record.file = "/x/y/z.cpp";
  record.level = 0;
  EXPECT_NE(FormatSdkLogLine(record).find("[Info][z.cpp:Run@:42]"), std::string::npos);
  record.level = kLogError;
  EXPECT_NE(FormatSdkLogLine(record).find("[Error]"), std::string::npos);
}

TEST(SdkLogTest, AFileAboveEightMebibytesMovesToTheBackupAndANewOneStarts) {
  support::TempFolder folder("sdk-log");
  const auto file = folder / "brevox_report.log";
  const auto backup = folder / "brevox_report.log.bak";
  support::WriteFile(backup, "older copy");
  // Exactly the limit: no rotation yet.
  support::WriteFile(file, std::string(kSdkLogRotateBytes - 200, 'x'));
  {
    SdkLogWriter writer(file);
    writer.Stop();
  }
  EXPECT_EQ(support::ReadFile(backup), "older copy");
  const auto size = std::filesystem::file_size(file);
  ASSERT_LE(size, kSdkLogRotateBytes);

  // One byte over the limit after the next batch.
  std::filesystem::resize_file(file, kSdkLogRotateBytes);
  {
    SdkLogWriter writer(file);
    writer.Write({kLogInfo, __FILE__, "Test", __LINE__, 1, 0, "x"});
    writer.Stop();
  }
  EXPECT_GT(std::filesystem::file_size(backup), kSdkLogRotateBytes);
  const std::string fresh = support::ReadFile(file);
  EXPECT_LT(fresh.size(), 200u);
  EXPECT_NE(fresh.find(" End..."), std::string::npos) << fresh;
}

TEST(SdkLogTest, NothingIsWrittenWhileTheLogIsOff) {
  EnableSdkLog(false);
  BX_LOG(kLogInfo, "{}", "dropped");
  EXPECT_FALSE(std::filesystem::exists(SdkLogPath()));
}

}  // namespace
}  // namespace brevox
