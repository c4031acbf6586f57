/*
 * Tests ParseInstallConfig, which turns JSON text into an optional InstallConfig and fills the
 * error string when it gives nothing back. The cases cover the defaults for absent keys, the
 * numeric and boolean coercions it accepts, the rule that one bad value rejects the whole
 * document, and a depth limit on report_info nesting.
 */
#include "global_config/install_config.h"

#include <gtest/gtest.h>

namespace {

using config::InstallConfig;
using config::ParseInstallConfig;

// An empty object yields the defaults. The optional carousel_image_url and report_info stay unset
// rather than holding empty values.
TEST(InstallConfigParse, DefaultsWhenKeysAreAbsent) {
  std::string error;
  const auto c = ParseInstallConfig("{}", &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->channel_id, 2000u);
  EXPECT_EQ(c->build_id, 0u);
  EXPECT_EQ(c->client_type, -1);
  EXPECT_EQ(c->version, "1.0.0.0");
  EXPECT_EQ(c->vantrel_main_version, "1.0.0.0");
  EXPECT_EQ(c->install_mode, 0);
  EXPECT_EQ(c->pullup_type, 1);
  EXPECT_EQ(c->auto_start_market, 1);
  EXPECT_EQ(c->show_tray_icon, 1);
  EXPECT_FALSE(c->carousel_image_url);
  EXPECT_FALSE(c->report_info);
}

TEST(InstallConfigParse, AcceptedValues) {
  struct Case {
    const char* json;
    void (*check)(const InstallConfig&);
  } cases[] = {
      {R"({"channel_id":123,"build_id":18446744073709551615})",
       [](const InstallConfig& c) {
         // build_id accepts the full unsigned 64-bit range; 18446744073709551615 is 2^64 - 1.
         EXPECT_EQ(c.channel_id, 123u);
         EXPECT_EQ(c.build_id, 18446744073709551615ull);
       }},
      {R"({"channel_id":123.9,"client_type":-2.7,"install_mode":2.0})",
       [](const InstallConfig& c) {
         // Fractions are cut toward zero: 123.9 gives 123 and -2.7 gives -2, so 2.0 is taken as a
         // whole number.
         EXPECT_EQ(c.channel_id, 123u);
         EXPECT_EQ(c.client_type, -2);
         EXPECT_EQ(c.install_mode, 2);
       }},
      {R"({"auto_start_market":false,"create_desktop_link":true,"create_start_menu_link":0,"show_tray_icon":7})",
       [](const InstallConfig& c) {
         // The switch keys take booleans (false gives 0, true gives 1) and also plain numbers,
         // which are kept as given, such as 7.
         EXPECT_EQ(c.auto_start_market, 0);
         EXPECT_EQ(c.create_desktop_link, 1);
         EXPECT_EQ(c.create_start_menu_link, 0);
         EXPECT_EQ(c.show_tray_icon, 7);
       }},
      {R"({"source_trace":"PczonSdk","app_id":"com.a","display_name":"\u4e0b","unknown_key":[1,2]})",
       [](const InstallConfig& c) {
         EXPECT_EQ(c.source_trace, "PczonSdk");
         EXPECT_EQ(c.app_id, "com.a");
         EXPECT_EQ(c.display_name, "\xe4\xb8\x8b");
       }},
      {R"({"carousel_image_url":["http://a/1.png","http://a/2.png"],"report_info":{"k":[1,{"x":null}]}})",
       [](const InstallConfig& c) {
         // report_info holds any JSON value whole, and it dumps back to the same text.
         ASSERT_TRUE(c.carousel_image_url);
         EXPECT_EQ(*c.carousel_image_url, (std::vector<std::string>{"http://a/1.png", "http://a/2.png"}));
         ASSERT_TRUE(c.report_info);
         EXPECT_EQ(c.report_info->dump(), R"({"k":[1,{"x":null}]})");
       }},
      {R"({"report_info":"text","carousel_image_url":[]})",
       [](const InstallConfig& c) {
         // report_info may be a plain string, and an empty array still sets carousel_image_url,
         // only to an empty list.
         EXPECT_EQ(c.report_info->get<std::string>(), "text");
         EXPECT_TRUE(c.carousel_image_url->empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    const auto parsed = ParseInstallConfig(c.json, &error);
    ASSERT_TRUE(parsed) << error;
    c.check(*parsed);
  }
}

// Each case must give no config and a non-empty error. The set includes wrong types, values that
// overflow the field, top levels that are not objects, empty or "null" text, truncation and one
// trailing byte.
TEST(InstallConfigParse, AnyBadValueVoidsTheWholeDocument) {
  const char* cases[] = {
      R"({"install_mode":true})",               // booleans only for the four switches
      R"({"channel_id":"123"})",                // a string where a number belongs
      R"({"channel_id":-1})",                   // negative for an unsigned key
      R"({"channel_id":1e30})",                 // does not fit 64 bits
      R"({"client_type":4294967296})",          // does not fit an int
      R"({"client_type":1e300})",
      R"({"app_id":5})",                        // a number where a string belongs
      R"({"version":null})",
      R"({"carousel_image_url":"http://a"})",   // not an array
      R"({"carousel_image_url":["ok",3]})",     // not all strings
      R"({"channel_id":5,"pullup_type":{}})",   // good keys do not rescue a bad one
      R"({"channel_id":5)",                     // truncated
      R"([{"channel_id":5}])",                  // not an object
      "",
      "null",
      "{\"channel_id\":5}\x01",                 // trailing garbage
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    std::string error;
    EXPECT_FALSE(ParseInstallConfig(json, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(InstallConfigParse, NestingDeeperThanTheBoundIsRefusedNotCopied) {
  // "report_info" is kept whole; a value this deep would overflow the stack when copied.
  const std::string deep = R"({"channel_id":5,"report_info":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}";
  std::string error;
  // 100000 levels under report_info are rejected with an error that names the depth limit, instead
  // of being kept.
  EXPECT_FALSE(ParseInstallConfig(deep, &error));
  EXPECT_NE(error.find("nested deeper than"), std::string::npos) << error;

  // 60 levels still pass, so the limit lies between 60 and 100000.
  const std::string within = R"({"report_info":)" + std::string(60, '[') + std::string(60, ']') + "}";
  EXPECT_TRUE(ParseInstallConfig(within, &error)) << error;
}

}  // namespace
