// Report requests as the service receives them: the package byte for byte, the escapes,
// the session key, and every layer around the package.

#include <gtest/gtest.h>

#include "report/frame.h"
#include "report/gzip.h"
#include "report/package_cipher.h"
#include "report/request_build.h"
#include "report/session_key.h"
#include "testbed/report_service/report_peer.h"
#include "testbed/report_service/service_key.h"
#include "tests/report_encoding/bytes.h"

namespace brevox {
namespace {

using report_test::Bytes;
using report_test::Hex;

// The service key pair is generated once for the whole suite and shared by its tests. The raw
// pointer released from Generate's result is deleted in TearDownTestSuite and then set to null, so
// it never dangles.
class ServiceKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = testbed::ServiceKey::Generate().release(); }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }
  static testbed::ServiceKey* key_;
};
testbed::ServiceKey* ServiceKeyTest::key_ = nullptr;

TEST(RequestPackage, OneEventByteForByte) {
  const std::string bytes = BuildRequestPackage("e", {{"k", "v"}, {"event_time", "5"}}, "K", 99);
  const std::string expected =
      Bytes({0x00, 0x02, 0x16, 0x01, 'K', 0x26, 0x00, 0x36, 0x07, '1', '.', '1', '.', '2', '.', '3',
             0x49, 0x00, 0x01, 0x0A,                                   // list of one struct
             0x06, 0x00, 0x16, 0x00, 0x26, 0x00, 0x36, 0x01, 'e', 0x4C,  // tags 0-4
             0x58, 0x00, 0x02, 0x06, 0x0A, 'e', 'v', 'e', 'n', 't', '_', 't', 'i', 'm', 'e', 0x16, 0x01, '5',
             0x06, 0x01, 'k', 0x16, 0x01, 'v',                         // tag 5
             0x6D, 0x00, 0x0C, 0x70, 0x05, 0x80, 0x01, 0x90, 0x01, 0xA6, 0x00,  // tags 6-10
             0x0B,                                                     // struct end
             0x56, 0x00, 0x68, 0x0C, 0x76, 0x00, 0x86, 0x00, 0x96, 0x00, 0xA6, 0x03, 'w', 'i', 'n'});
  // Comparing hex text instead of raw strings makes a mismatch print readable byte pairs.
  EXPECT_EQ(Hex(bytes), Hex(expected));
}

// EscapeRecordValue percent-escapes '=', '&', '+' and '|', and turns CR and LF into blanks. It
// leaves '%' as it is, so "%20" is not escaped twice. Building a package escapes each value but
// keeps keys such as "a=b" as given.
TEST(RequestPackage, ValuesAreEscapedKeysAreNot) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a=b&c", "a%3Db%26c"},
      {"x+y|z", "x%2By%7Cz"},
      {"line\nbreak\r!", "line break !"},
      {"plain %20 text", "plain %20 text"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeRecordValue(c.in), c.out) << c.in;

  RequestPackage package;
  ASSERT_TRUE(DecodeRequestPackage(BuildRequestPackage("code", {{"a=b", "1=2&3"}}, "K", 0), &package, nullptr));
  ASSERT_EQ(package.events.size(), 1u);
  EXPECT_EQ(package.events[0].params, (Record{{"a=b", "1%3D2%263"}}));
}

// RecordEventTime reads the event_time entry as a number. It falls back to the time passed in when
// the entry is missing or not a number. A package built from an empty record carries that
// passed-in time.
TEST(RequestPackage, EventTimeFromTheRecordElseNow) {
  EXPECT_EQ(RecordEventTime({{"event_time", "1700000000123"}}, 7), 1700000000123);
  EXPECT_EQ(RecordEventTime({}, 7), 7);
  EXPECT_EQ(RecordEventTime({{"event_time", "soon"}}, 7), 7);

  RequestPackage package;
  ASSERT_TRUE(DecodeRequestPackage(BuildRequestPackage("code", {}, "K", 1234567890123), &package, nullptr));
  EXPECT_EQ(package.events.at(0).event_time, 1234567890123);
}

// Padding always fills to a multiple of 16, and the last byte holds the count added: 16 bytes in
// give 32 out (16 added), and 15 in give 16 out (1 added). RemoveBlockPadding undoes this and
// refuses a last byte of 17, which is more than one block.
TEST(BlockPadding, AlwaysAddsOneToSixteenBytes) {
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 32u}) {
    const std::string padded = AddBlockPadding(std::string(size, 'a'));
    ASSERT_EQ(padded.size() % 16, 0u);
    const std::size_t added = padded.size() - size;
    EXPECT_GE(added, 1u);
    EXPECT_LE(added, 16u);
    EXPECT_EQ(padded.back(), static_cast<char>(added));
    EXPECT_EQ(RemoveBlockPadding(padded), std::string(size, 'a'));
  }
  EXPECT_EQ(RemoveBlockPadding(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x11})), std::nullopt);
}

// The 16-byte key also serves as the initial vector, and no padding is added here. So the input
// must be whole 16-byte blocks; a key of another length or a 15-byte cipher text gives nullopt.
TEST(AesCbc, KeyIsAlsoTheVectorAndBlocksMustBeWhole) {
  const std::string key = "0123456789ABCDEF";
  const std::string plain = "report package 1report package 2";
  // openssl enc -aes-128-cbc -nopad with -K and -iv both the key's bytes.
  const auto cipher = AesCbcEncrypt(key, plain);
  ASSERT_TRUE(cipher);
  EXPECT_EQ(Hex(*cipher),
            "77 e3 0a 33 62 a6 3a b0 e1 12 0c 07 ff ea 42 79 58 de d1 02 10 b7 d6 9f 23 85 54 0c 14 38 91 95");
  EXPECT_EQ(AesCbcDecrypt(key, *cipher), plain);

  EXPECT_EQ(AesCbcEncrypt(key, "not whole"), std::nullopt);
  EXPECT_EQ(AesCbcEncrypt("short", std::string(16, 'a')), std::nullopt);
  EXPECT_EQ(AesCbcDecrypt(key, std::string(15, 'a')), std::nullopt);
}

// The output starts with the gzip magic and deflate method bytes. Bytes after the gzip stream are
// ignored. Dropping the last 9 bytes removes the 8-byte trailer plus one more byte, and that is
// refused. The second argument caps the inflated size, so a cap of 4999 on 5000 bytes fails.
TEST(Gzip, RoundTripIgnoresTrailingBytesRefusesDamage) {
  const std::string data(5000, 'q');
  const auto packed = GzipCompress(data);
  ASSERT_TRUE(packed);
  EXPECT_EQ(Hex(packed->substr(0, 3)), "1f 8b 08");
  EXPECT_EQ(Gunzip(*packed, 1 << 20), data);
  EXPECT_EQ(Gunzip(*packed + std::string(7, '\x07'), 1 << 20), data);
  EXPECT_EQ(Gunzip(packed->substr(0, packed->size() - 9), 1 << 20), std::nullopt);
  EXPECT_EQ(Gunzip("garbage", 1 << 20), std::nullopt);
  EXPECT_EQ(Gunzip(*packed, 4999), std::nullopt);
}

// The two-byte big-endian length counts itself and the CRLF, so "abc" gives 2 + 3 + 2 = 7. The
// largest payload, kMaxFramedPackage, fills the length to FF FF, and one byte more cannot be
// framed. Text without a valid head does not unframe.
TEST(Frame, LengthCountsItselfAndTheLineEnd) {
  const auto frame = Frame("abc");
  ASSERT_TRUE(frame);
  EXPECT_EQ(Hex(*frame), "00 07 61 62 63 0d 0a");
  EXPECT_EQ(Unframe(*frame), std::string_view("abc"));
  EXPECT_EQ(Unframe("abc"), std::nullopt);
  EXPECT_TRUE(Frame(std::string(kMaxFramedPackage, 'a')));
  EXPECT_EQ(Hex(Frame(std::string(kMaxFramedPackage, 'a'))->substr(0, 2)), "ff ff");
  EXPECT_EQ(Frame(std::string(kMaxFramedPackage + 1, 'a')), std::nullopt);
}

// Two calls give different 16-character upper-case hex keys. The encrypted form, 172 characters
// here, decrypts at the service to the same key.
TEST_F(ServiceKeyTest, FreshKeyIsSixteenHexAndDecryptsAtTheService) {
  const SessionKey fallback{"FALLBACKFALLBACK", std::string(172, 'F')};
  const SessionKey a = MakeSessionKey(key_->public_pem(), fallback);
  const SessionKey b = MakeSessionKey(key_->public_pem(), fallback);
  ASSERT_EQ(a.key.size(), 16u);
  EXPECT_EQ(a.key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(a.key, b.key);
  EXPECT_EQ(a.encrypted.size(), 172u);
  EXPECT_EQ(key_->DecryptSessionKey(a.encrypted), a.key);
}

// Each unusable public key makes MakeSessionKey return the fallback pair unchanged. This includes
// a valid 2048-bit key, whose encrypted form would be 344 characters.
TEST_F(ServiceKeyTest, FallbackPairWhenTheKeyIsUnusable) {
  const SessionKey fallback{"FALLBACKFALLBACK", std::string(172, 'F')};
  const auto bigger = testbed::ServiceKey::Generate(2048);
  ASSERT_TRUE(bigger);
  const struct {
    const char* what;
    std::string pem;
  } cases[] = {
      {"not PEM", "no key here"},
      {"empty", ""},
      {"2048-bit key: 344 characters", bigger->public_pem()},
  };
  for (const auto& c : cases) {
    const SessionKey got = MakeSessionKey(c.pem, fallback);
    EXPECT_EQ(got.key, fallback.key) << c.what;
    EXPECT_EQ(got.encrypted, fallback.encrypted) << c.what;
  }
}

// The frame is decoded the way the service does it, through every layer. The session key is
// recovered with the service key, the header names the encryption, compression and protocol, and
// the event keeps its code, time and escaped values.
TEST_F(ServiceKeyTest, ServiceReadsEveryLayerOfARequest) {
  const SessionKey session = MakeSessionKey(key_->public_pem(), {});
  const Record record{{"event_time", "1700000000000"}, {"msg", "a=b&c\nd"}, {"seq", "0"}};
  const auto frame = BuildRequestFrame("installer_request_start", record, "APPKEY0123456789", session, 1);
  ASSERT_TRUE(frame);

  std::string error;
  const auto decoded = testbed::DecodeReportRequest(*frame, *key_, &error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->session_key, session.key);
  const std::vector<std::pair<std::string, std::string>> header = {
      {"sdk_platform", "2"}, {"encr_type", "rsapost"}, {"version", "v2"}, {"cmd", "request_v2"},
      {"bvx_key", session.encrypted}, {"wup_version", "3.0"}, {"TYPE_COMPRESS", "2"}};
  // The service reads the header into a map; the order on the wire is checked below.
  EXPECT_EQ(Record(decoded->header.begin(), decoded->header.end()), Record(header.begin(), header.end()));
  EXPECT_EQ(decoded->package.app_key, "APPKEY0123456789");
  EXPECT_EQ(decoded->package.version, 2);
  EXPECT_EQ(decoded->package.sdk_version, "1.1.2.3");
  EXPECT_EQ(decoded->package.platform, "win");
  ASSERT_EQ(decoded->package.events.size(), 1u);
  const EventRecord& event = decoded->package.events[0];
  EXPECT_EQ(event.event_code, "installer_request_start");
  EXPECT_EQ(event.event_time, 1700000000000);
  EXPECT_EQ(event.params.at("msg"), "a%3Db%26c d");
  EXPECT_EQ(event.params.at("seq"), "0");

  // The header goes out in its fixed order.
  const std::string package = std::string(*Unframe(*frame));
  // Each header name must be found after the previous one, so swapping two entries fails. find
  // takes the first match anywhere in the package.
  std::size_t last = 0;
  for (const auto& [name, value] : header) {
    const std::size_t at = package.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
}

TEST_F(ServiceKeyTest, PackageTooLargeToFrameIsNotBuilt) {
  // Random-looking text does not compress below the 16-bit frame limit.
  std::string noise;
  // The fixed seed gives the same 80000 characters on every run. Each is '!' plus a value from 0
  // to 89, so it lies between '!' and 'z'.
  std::uint32_t state = 12345;
  for (int i = 0; i < 80000; ++i) {
    state = state * 1103515245 + 12345;
    noise += static_cast<char>('!' + (state >> 16) % 90);
  }
  const SessionKey session = MakeSessionKey(key_->public_pem(), {});
  // The full 80000-character value is still too large to frame after compression, so it gives
  // nullopt. A 20000-character slice of the same text fits.
  EXPECT_EQ(BuildRequestFrame("big", {{"blob", noise}}, "K", session, 1), std::nullopt);
  EXPECT_TRUE(BuildRequestFrame("small", {{"blob", noise.substr(0, 20000)}}, "K", session, 1));
}

}  // namespace
}  // namespace brevox
