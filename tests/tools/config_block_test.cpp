/*
 * Tests the configuration block: a JSON text followed by a 40-byte trailer at the end of a file.
 * BuildTrailer writes two magic bytes, the JSON length as four little-endian bytes, the
 * 32-character hex digest of the JSON and two zero bytes. FindBlock accepts a block only when
 * every part checks out and reports the JSON and its offset. CheckJson returns a message only for
 * text that is not a single JSON object with nothing after it.
 */
#include "tools/config_block/config_block.h"

#include <gtest/gtest.h>

namespace {

using config_block::FindBlock;
using config_block::HexCase;

const std::string kJson = R"({"channel_id":2001,"install_mode":2})";

TEST(ConfigBlock, TrailerLayout) {
  const std::string trailer = config_block::BuildTrailer(kJson);
  // 2 magic + 4 length + 32 digest + 2 zero bytes = 40.
  ASSERT_EQ(trailer.size(), 40u);
  EXPECT_EQ(static_cast<unsigned char>(trailer[0]), 0xF4);
  EXPECT_EQ(static_cast<unsigned char>(trailer[1]), 0x0E);
  const auto n = kJson.size();
  EXPECT_EQ(trailer.substr(2, 4), std::string({static_cast<char>(n), 0, 0, 0}));
  EXPECT_EQ(trailer.substr(6, 32), config_block::Md5Hex(kJson));
  EXPECT_EQ(trailer.substr(38), std::string(2, '\0'));
  // A known digest, so the hash itself is checked and not only its placement.
  EXPECT_EQ(config_block::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(config_block::Md5Hex("abc", HexCase::Upper), "900150983CD24FB0D6963F7D28E17F72");
  // 0x01020304 & 0xFFFF is 0x0304 (772) characters, so the length bytes must read 04 03 00 00.
  const std::string big(0x01020304 & 0xFFFF, 'x');  // length bytes in little-endian order
  EXPECT_EQ(config_block::BuildTrailer(big).substr(2, 4), std::string({0x04, 0x03, 0, 0}));
}

TEST(ConfigBlock, FindsOnlyWholeBlocks) {
  const std::string binary = "\x7f" "ELF binary bytes";
  const std::string good = binary + kJson + config_block::BuildTrailer(kJson);
  auto found = FindBlock(good);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->offset, binary.size());
  EXPECT_EQ(found->json, kJson);
  // Digests in upper case are accepted as well.
  EXPECT_TRUE(FindBlock(binary + kJson + config_block::BuildTrailer(kJson, HexCase::Upper)).has_value());

  auto damaged = [&](auto change) {
    std::string copy = good;
    change(copy);
    return copy;
  };
  // Offset where the trailer starts in `good`.
  const std::size_t t = good.size() - 40;
  struct Case {
    const char* what;
    std::string file;
  };
  // "length past the file start" sets the top length byte so the length exceeds the bytes in front
  // of the trailer. "digest of other bytes" alters the JSON so it no longer matches, and "digest
  // cut short" puts a NUL inside the hex digest.
  const Case cases[] = {
      {"wrong magic", damaged([&](std::string& s) { s[t] = 0x0E; s[t + 1] = static_cast<char>(0xF4); })},
      {"length zero", damaged([&](std::string& s) { s.replace(t + 2, 4, std::string(4, '\0')); })},
      {"length past the file start", damaged([&](std::string& s) { s[t + 5] = 0x7F; })},
      {"digest of other bytes", damaged([&](std::string& s) { s[t - 2] = 'X'; })},
      {"digest cut short", damaged([&](std::string& s) { s[t + 20] = '\0'; })},
      {"shorter than a trailer", good.substr(good.size() - 39)},
      {"no block", binary},
      {"empty", ""},
  };
  for (const Case& c : cases) EXPECT_FALSE(FindBlock(c.file).has_value()) << c.what;
}

TEST(ConfigBlock, ChecksTheJson) {
  EXPECT_FALSE(config_block::CheckJson(kJson).has_value());
  EXPECT_FALSE(config_block::CheckJson("{}").has_value());
  // The nine-byte string keeps an embedded NUL after the object, which must count as trailing
  // content.
  for (const std::string& bad : {std::string(""), std::string("{"), std::string("not json"), std::string("[1,2]"),
                                std::string("42"), std::string("{\"a\":1}\0x", 9), std::string("{\"a\":1} trailing")}) {
    EXPECT_TRUE(config_block::CheckJson(bad).has_value()) << bad;
  }
}

}  // namespace
