// XXTEA and Base64 of encrypted json_data: known answers and refusals.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/data/base64.h"
#include "common/data/xxtea.h"

namespace {

using config_table::Base64Decode;
using config_table::Base64Encode;
using config_table::XxteaDecrypt;
using config_table::XxteaEncrypt;
using config_table::XxteaKeyFrom;

// One known answer: the plain text, the key text as passed to XxteaKeyFrom, and the Base64 of the
// expected cipher bytes.
struct Vector {
  std::string plain;
  std::string key;
  std::string base64;
};

// The first is the widely published vector of the length-word variant; the others come
// from an independent implementation and cover a one-byte text, an empty key (all zero)
// and a key longer than 16 bytes (only its first 16 count).
const std::vector<Vector>& KnownAnswers() {
  // A function-local static, built on first use and shared by every test that reads it.
  static const std::vector<Vector> vectors{
      {"Hello World! 你好，中国🇨🇳！", "1234567890", "D4t0rVXUDl3bnWdERhqJmFIanfn/6zAxAY9jD6n9MSMQNoD8TOS4rHHcGuE="},
      {"a", "", "lh3gYRnsZcU="},
      {"{\"pkg_name\":\"com.example.game\"}", "0123456789abcdefXYZ", "ZcCe2oyAi9UYFG/hnPE04GPwnaW74wE9GoV+EtpgbmSwqSfE"},
      {"1234567", "device-0001", "ECF7OIvz/UB7pGoU"},
  };
  return vectors;
}

TEST(Xxtea, KnownAnswersBothWays) {
  for (const auto& v : KnownAnswers()) {
    const auto key = XxteaKeyFrom(v.key);
    // Encryption must reproduce the cipher byte for byte. Decoding and decryption must give the
    // text back, and value_or turns a refusal into a visible mismatch.
    EXPECT_EQ(Base64Encode(XxteaEncrypt(v.plain, key)), v.base64) << v.plain;
    const auto bytes = Base64Decode(v.base64);
    ASSERT_TRUE(bytes) << v.base64;
    EXPECT_EQ(XxteaDecrypt(*bytes, key).value_or("<refused>"), v.plain) << v.base64;
  }
}

TEST(Xxtea, KeyIsTheFirstSixteenBytesZeroPadded) {
  // Only the first 16 key bytes count. Shorter keys are padded with zero bytes, so "ab" and "ab"
  // plus three NULs give the same key.
  EXPECT_EQ(XxteaKeyFrom("0123456789abcdefXYZ"), XxteaKeyFrom("0123456789abcdef"));
  EXPECT_EQ(XxteaKeyFrom("ab"), XxteaKeyFrom(std::string("ab\0\0\0", 5)));
  // Each four bytes form one little-endian word: 'A' (0x41) becomes the low byte and 'D' (0x44)
  // the high byte, giving 0x44434241.
  EXPECT_EQ(XxteaKeyFrom("ABCD")[0], 0x44434241u);  // little-endian words
}

TEST(Xxtea, EmptyStaysEmptyAndEveryLengthRoundTrips) {
  const auto key = XxteaKeyFrom("device");
  // Empty input gives empty output both ways; decryption of "" is not refused.
  EXPECT_EQ(XxteaEncrypt("", key), "");
  EXPECT_EQ(XxteaDecrypt("", key), "");
  std::string text;
  for (int n = 1; n <= 40; ++n) {
    text += static_cast<char>('A' + n % 26);
    const std::string cipher = XxteaEncrypt(text, key);
    // The cipher holds the text rounded up to whole 4-byte words plus one more word. For example,
    // n = 5 gives 8 + 4 = 12 bytes.
    EXPECT_EQ(cipher.size(), (text.size() + 3) / 4 * 4 + 4);
    // The leading bytes must differ from the text, so no prefix passes through unencrypted.
    EXPECT_NE(cipher.substr(0, text.size()), text);
    EXPECT_EQ(XxteaDecrypt(cipher, key).value_or("<refused>"), text);
  }
}

TEST(Xxtea, DataThatIsNoCiphertextOfTheKeyIsRefused) {
  const auto key = XxteaKeyFrom("1234567890");
  const std::string cipher = *Base64Decode(KnownAnswers()[0].base64);
  // Decryption refuses a wrong key, a missing last word, a length that is not a multiple of 4, and
  // a single word.
  EXPECT_FALSE(XxteaDecrypt(cipher, XxteaKeyFrom("another key")));
  EXPECT_FALSE(XxteaDecrypt(cipher.substr(0, cipher.size() - 4), key));  // cut short
  EXPECT_FALSE(XxteaDecrypt(cipher.substr(0, cipher.size() - 1), key));  // not whole words
  EXPECT_FALSE(XxteaDecrypt("abcd", key));                               // one word only
}

TEST(Base64, StandardVectors) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\0", 3), "//4A"},
  };
  // Each pair is checked in both directions. The last one includes a NUL byte, so lengths do not
  // stop at NUL.
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(Base64Encode(plain), text);
    EXPECT_EQ(Base64Decode(text).value_or("<refused>"), plain) << text;
  }
}

TEST(Base64, AnythingButCanonicalPaddedTextIsRefused) {
  // Refused inputs: missing or extra padding, padding in the middle or at the start, padding chars
  // whose leftover bits are not zero, whitespace, and the '-' and '_' characters.
  for (const char* text : {"Zg=", "Zg", "Zh==", "Zm9=", "Z===", "====", "=Zm9", "Zm9vYg==Zm9v", "Zm9v\n", "Zm 9",
                           "Zm9-", "Zm9_"}) {
    EXPECT_FALSE(Base64Decode(text)) << text;
  }
}

}  // namespace
