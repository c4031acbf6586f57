// The envelope on the wire: what a new packet carries, how it reads back, and the
// clear refusal of everything that is not an envelope.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_packet.h"

namespace {

using base::IpcJson;

// Messages on the wire are text followed by one NUL byte. This helper appends it so each case
// differs only where it means to; the "no nul" and "empty" cases build their bytes directly to
// leave it out.
std::vector<std::uint8_t> WithNul(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// The expected text lists keys in alphabetical order, not the order they are set here. The round
// trip is compared through PacketToJson, so every field must survive it. response_channel is never
// set, so it must decode as absent.
TEST(IpcPacket, EncodesKeysInOrderWithItsNulAndReadsBackTheSame) {
  base::IpcPacket packet;
  packet.from = 10008;
  packet.to = 20001;
  packet.msg_id = 80001;
  packet.data = IpcJson::parse(R"({"pkgname":"a","actualPkgname":""})");
  packet.uac = true;
  packet.handle_self_ipc = false;
  packet.send_time_us = 1700000000000000ull;
  packet.unique_id = "00000000-0000-0000-0000-000000000000";
  packet.from_process_id = 77;
  packet.to_process_id = 0;

  const auto bytes = base::EncodeIpcMessage(packet);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), 0);
  // The trailing NUL, already checked to be the last byte, is cut off before the text is compared.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 1),
            R"({"data":{"pkgname":"a","actualPkgname":""},"from":10008,"from_process_id":77,)"
            R"("handle_self_ipc":false,"msg_id":80001,"send_time_us":1700000000000000,"to":20001,)"
            R"("to_process_id":0,"uac":true,"unique_id":"00000000-0000-0000-0000-000000000000"})");

  std::string error;
  const auto back = base::DecodeIpcMessage(bytes, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(base::PacketToJson(*back), base::PacketToJson(packet));
  EXPECT_FALSE(back->response_channel);
}

TEST(IpcPacket, GuidTextHasTheWindowsLayout) {
  const std::string guid = base::NewGuidText();
  // Uppercase hex in 8-4-4-4-12 groups, with the third group starting with 4 and the fourth with
  // 8, 9, A or B. The second call must give a different text.
  EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"))) << guid;
  EXPECT_NE(guid, base::NewGuidText());
}

TEST(IpcPacket, RefusesWhatIsNotAnEnvelopeWithAReason) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  // The three required integer fields are held once here, so the optional-field cases fail only on
  // the field they test.
  const std::string ok_tail = R"("from":1,"to":10008,"msg_id":5)";
  const std::vector<Case> cases = {
      {"not json", WithNul("hello"), "not JSON"},
      {"no nul", std::vector<std::uint8_t>{'{', '}'}, "NUL"},
      {"empty", {}, "NUL"},
      {"array", WithNul("[1,2]"), "not a JSON object"},
      {"no data", WithNul("{" + ok_tail + "}"), "\"data\" missing"},
      {"no from", WithNul(R"({"data":1,"to":10008,"msg_id":5})"), "\"from\" missing"},
      {"string msg_id", WithNul(R"({"data":1,"from":1,"to":10008,"msg_id":"5"})"), "\"msg_id\" is not an integer"},
      {"float to", WithNul(R"({"data":1,"from":1,"to":10008.5,"msg_id":5})"), "\"to\" is not an integer"},
      {"huge from", WithNul(R"({"data":1,"from":99999999999,"to":10008,"msg_id":5})"), "\"from\" is out of range"},
      {"string uac", WithNul(R"({"data":1,)" + ok_tail + R"(,"uac":"yes"})"), "\"uac\" is not a bool"},
      {"negative pid", WithNul(R"({"data":1,)" + ok_tail + R"(,"from_process_id":-3})"),
       "\"from_process_id\" is not an unsigned integer"},
      {"numeric channel", WithNul(R"({"data":1,)" + ok_tail + R"(,"response_channel":5})"),
       "\"response_channel\" is not a string"},
      {"too deep", WithNul(R"({"data":)" + std::string(100, '[') + std::string(100, ']') + "," + ok_tail + "}"),
       "nested deeper"},
  };
  // Only a substring of the error is checked, so the wording around each reason can change without
  // breaking these cases.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(base::DecodeIpcMessage(c.bytes, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

TEST(IpcPacket, TextAfterTheNulAndBracketsInsideStringsDoNotCount) {
  // The brackets sit inside a string, so they must not count toward the nesting limit. The "too
  // deep" case above nests 100 real arrays instead.
  auto bytes = WithNul(R"({"data":"[[[[{{{{","from":1,"to":10008,"msg_id":5})");
  // The byte after the NUL must be ignored rather than make the decode fail.
  bytes.push_back('x');
  std::string error;
  const auto packet = base::DecodeIpcMessage(bytes, &error);
  ASSERT_TRUE(packet) << error;
  EXPECT_EQ(packet->data, "[[[[{{{{");
  // to_process_id is not in the text, so the optional stays empty.
  EXPECT_FALSE(packet->to_process_id);
}

TEST(IpcClientTypes, NamesAndDerivedObjectNames) {
  EXPECT_EQ(base::ClientTypeName(10001), "StoreMain");
  EXPECT_EQ(base::ClientTypeName(10015), "kSmartAide");
  EXPECT_EQ(base::ClientTypeName(20001), "PczonSdk");
  // 10007 and 10012 fall between known types, so the known ids are not one unbroken range.
  for (int unknown : {0, 10007, 10012, 80001, -1}) EXPECT_EQ(base::ClientTypeName(unknown), "UNKNOWN") << unknown;
  // The "Global\\" prefix appears only when the second argument is true.
  EXPECT_EQ(base::ReadyMutexName("StoreMain", true), "Global\\vantrel_ipc_inited_StoreMain");
  EXPECT_EQ(base::ReadyMutexName("SetupHost", false), "vantrel_ipc_inited_SetupHost");
  const std::string channel = base::ResponseChannelName();
  EXPECT_TRUE(std::regex_match(channel, std::regex("ipc_endpoint_tests-[0-9A-F-]{36}"))) << channel;
  for (int type : {10001, 10002, 10003, 10006, 10015}) EXPECT_TRUE(base::HasReadyMutexTest(type)) << type;
  for (int type : {10008, 10011, 20001, 10004}) EXPECT_FALSE(base::HasReadyMutexTest(type)) << type;
}

}  // namespace
