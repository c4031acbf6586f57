// What counts as delivered: the reply decoded down to its result, and every way it can
// fail to decode.

#include <gtest/gtest.h>

#include "report/frame.h"
#include "report/gzip.h"
#include "report/package_cipher.h"
#include "report/report_packages.h"
#include "report/response_decode.h"
#include "report/tagged_writer.h"
#include "testbed/report_service/report_peer.h"

namespace brevox {
namespace {

// The session key shared by the reply builders and the decoder in these tests.
const std::string kKey = "00112233AABBCCDD";

// A reply whose body is `envelope` gzipped, padded and encrypted under `key`.
std::string ReplyAround(const std::string& envelope, const std::string& key = kKey) {
  // Each layer is added in turn around the envelope, so the decoder must strip them in the
  // opposite order to reach it.
  SocketResponsePackage package;
  package.header = {{"version", "v2"}};
  package.body = *AesCbcEncrypt(key, AddBlockPadding(*GzipCompress(envelope)));
  return *Frame(EncodeSocketResponsePackage(package));
}

// Wraps the buffer in an envelope with one-letter service and function names; decoding here
// succeeds with these names.
std::string EnvelopeWith(const std::string& buffer) {
  ResponseEnvelope envelope;
  envelope.service_name = "s";
  envelope.function_name = "f";
  envelope.buffer = buffer;
  return EncodeResponseEnvelope(envelope);
}

// Results 0 and 3 both judge as Success, and among these only -1 judges as Rejected.
TEST(Response, ServiceAnswersDecodeToTheirResult) {
  EXPECT_EQ(DecodeResponseResult(testbed::BuildReportAnswer(kKey, 0), kKey), 0);
  EXPECT_EQ(DecodeResponseResult(testbed::BuildReportAnswer(kKey, -1), kKey), -1);
  EXPECT_EQ(JudgeResponse(testbed::BuildReportAnswer(kKey, 0), kKey), ResponseVerdict::Success);
  EXPECT_EQ(JudgeResponse(testbed::BuildReportAnswer(kKey, -1), kKey), ResponseVerdict::Rejected);
  EXPECT_EQ(JudgeResponse(testbed::BuildReportAnswer(kKey, 3), kKey), ResponseVerdict::Success);
}

// A package written as bare tagged fields (the result at tag 0, strings at tags 1 and 3) is still
// decoded to its result.
TEST(Response, PackageAsBareFieldsIsReadToo) {
  TaggedWriter value;
  value.WriteInt(0, -1);
  value.WriteString(1, "m");
  value.WriteString(3, "d");
  TaggedWriter buffer;
  buffer.WriteBytesMap(0, {{"rsp", value.Take()}});
  EXPECT_EQ(DecodeResponseResult(ReplyAround(EnvelopeWith(buffer.Take())), kKey), -1);
}

// Only the first entry of the buffer map decides, so "a" with -1 wins over "b" with 0.
TEST(Response, FirstEntryOfTheBufferDecides) {
  auto package_bytes = [](int result) {
    TaggedWriter v;
    v.WriteInt(0, result);
    v.WriteString(1, "");
    v.WriteString(3, "");
    return v.Take();
  };
  TaggedWriter buffer;
  buffer.WriteBytesMap(0, {{"a", package_bytes(-1)}, {"b", package_bytes(0)}});
  EXPECT_EQ(DecodeResponseResult(ReplyAround(EnvelopeWith(buffer.Take())), kKey), -1);
}

// Each reply that cannot be decoded is judged parse-failed, including one under another session
// key or one cut short. An empty reply gets its own verdict. All of them count as delivered, while
// Rejected does not.
TEST(Response, AnythingNotUnderstoodCountsAsDelivered) {
  const std::string good = testbed::BuildReportAnswer(kKey, -1);
  TaggedWriter missing_required;
  missing_required.WriteBytesMap(0, {{"rsp", std::string("\x00\xFF", 2)}});  // result only
  const struct {
    const char* what;
    std::string reply;
    ResponseVerdict verdict;
  } cases[] = {
      {"nothing", "", ResponseVerdict::EmptyAsSuccess},
      {"three bytes", "abc", ResponseVerdict::ParseFailedAsSuccess},
      {"garbage", "\x01\x02this is not a report answer\r\n", ResponseVerdict::ParseFailedAsSuccess},
      {"other session key", testbed::BuildReportAnswer("FFFFFFFFFFFFFFFF", -1), ResponseVerdict::ParseFailedAsSuccess},
      {"cut short", good.substr(0, good.size() - 20) + "\r\n", ResponseVerdict::ParseFailedAsSuccess},
      {"body not whole blocks", [] {
         SocketResponsePackage p;
         p.body = std::string(17, 'x');
         return *Frame(EncodeSocketResponsePackage(p));
       }(), ResponseVerdict::ParseFailedAsSuccess},
      {"no body", [] { return *Frame(EncodeSocketResponsePackage(SocketResponsePackage{})); }(),
       ResponseVerdict::ParseFailedAsSuccess},
      {"envelope without its prefix", ReplyAround("ab"), ResponseVerdict::ParseFailedAsSuccess},
      {"empty buffer map", ReplyAround(EnvelopeWith("\x0C")), ResponseVerdict::ParseFailedAsSuccess},
      {"package lacks required fields", ReplyAround(EnvelopeWith(missing_required.Take())),
       ResponseVerdict::ParseFailedAsSuccess},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeResponse(c.reply, kKey), c.verdict) << c.what;
    EXPECT_TRUE(IsDelivered(c.verdict)) << c.what;
  }
  EXPECT_FALSE(IsDelivered(ResponseVerdict::Rejected));
}

// The error names the step that failed. Under the wrong key, the body fails to inflate. A frame of
// length 5 (2 + 1 + 2) holding only "x" fails while the socket package is read, and rfind at 0
// tests for that prefix.
TEST(Response, DecodeSaysWhichStepFailed) {
  std::string error;
  EXPECT_EQ(DecodeResponseResult(testbed::BuildReportAnswer("FFFFFFFFFFFFFFFF", 0), kKey, &error), std::nullopt);
  EXPECT_EQ(error, "body does not inflate");
  EXPECT_EQ(DecodeResponseResult(std::string("\x00\x05x\r\n", 5), kKey, &error), std::nullopt);
  EXPECT_EQ(error.rfind("socket package: ", 0), 0u) << error;
}

}  // namespace
}  // namespace brevox
