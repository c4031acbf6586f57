/*
 * Checks the configuration block appended to a program file: JSON text followed by a 40-byte
 * trailer holding two marker bytes, the JSON length as 4 little-endian bytes, the 32-character hex
 * MD5 of the JSON and two NUL bytes. MakeConfigBlock and BuildTrailer build it, and
 * ReadConfigBlock reads it back from a file with a status. FindBlock, the in-memory reader, must
 * accept exactly the files ReadConfigBlock reads as Ok. A table of damaged files is written one by
 * one to the same path and traced to the status each must give.
 */
#include "global_config/config_block.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/support/temp_prefix.h"
#include "veraz/digest.h"
#include "veraz/options.h"

namespace {

using config::BlockStatus;
using config::MakeConfigBlock;
using config::ReadConfigBlock;

// The length is given because the literal holds a NUL that would otherwise end the string early.
const std::string kBinary = std::string("\x7f" "ELF fake program bytes\0\x01\x02", 27);
const std::string kJson = R"({"channel_id":77})";

// Yields lowercase hex, since the upper-case cases derive theirs with AsciiUpper.
std::string Md5Hex(std::string_view bytes) { return veraz::Digest(bytes, veraz::HASH_MD5).value(); }

// Trailer byte surgery on a good block.
std::string WithByte(std::string file, size_t from_end, char value) {
  // Counted from the end: 40 is the first trailer byte, 41 the last JSON byte and 34 the first
  // digest character.
  file[file.size() - from_end] = value;
  return file;
}

TEST(ConfigBlock, MakesTheFortyByteTrailer) {
  const std::string block = MakeConfigBlock(kJson);
  // kJson is 17 bytes, so its length field reads 0x11 followed by three zeros.
  ASSERT_EQ(block.size(), kJson.size() + 40);
  const std::string trailer = block.substr(kJson.size());
  EXPECT_EQ(trailer.substr(0, 2), "\xF4\x0E");
  EXPECT_EQ(trailer.substr(2, 4), std::string("\x11\0\0\0", 4));
  EXPECT_EQ(trailer.substr(6, 32), Md5Hex(kJson));
  EXPECT_EQ(trailer.substr(38), std::string(2, '\0'));
  EXPECT_EQ(config::BuildTrailer(kJson, config::HexCase::Upper).substr(6, 32), platform::AsciiUpper(Md5Hex(kJson)));
  const std::string long_json(0x0304, 'x');  // length bytes in little-endian order
  // 0x0304 is 772, stored low byte first as 04 03 00 00.
  EXPECT_EQ(config::BuildTrailer(long_json).substr(2, 4), std::string("\x04\x03\0\0", 4));
}

TEST(ConfigBlock, ReadsAndRefuses) {
  const std::string good = kBinary + MakeConfigBlock(kJson);
  std::string upper = good;
  const std::string digest = Md5Hex(kJson);
  upper.replace(upper.size() - 34, 32, platform::AsciiUpper(digest));
  std::string zero_length = good;
  // size-38 is the start of the 4-byte length field, size-34 the digest and size-2 the closing
  // NULs.
  zero_length.replace(zero_length.size() - 38, 4, std::string(4, '\0'));
  std::string huge_length = good;
  huge_length.replace(huge_length.size() - 38, 4, "\xff\xff\xff\x7f");
  std::string past_start = kJson + MakeConfigBlock(kJson).substr(kJson.size());
  // With no program in front, the 17-byte JSON is the file's start, so a length of 18 would place
  // the block one byte before it.
  past_start.replace(past_start.size() - 38, 4, std::string("\x12\0\0\0", 4));  // one byte longer than the file
  // 15 bytes with a NUL at offset 7. The digest covers all 15, yet the text read back stops at the
  // NUL.
  const std::string nul_json = std::string("{\"a\":1}\0{\"b\":2}", 15);
  std::string no_nul_digest = good;
  no_nul_digest.replace(no_nul_digest.size() - 2, 2, "xx");

  struct Case {
    const char* name;
    std::string file;
    BlockStatus status;
    std::string text;
  } cases[] = {
      {"good", good, BlockStatus::Ok, kJson},
      {"upper-case digest", upper, BlockStatus::Ok, kJson},
      {"block only, no program", MakeConfigBlock(kJson), BlockStatus::Ok, kJson},
      {"text stops at a NUL inside the JSON", kBinary + MakeConfigBlock(nul_json), BlockStatus::Ok, "{\"a\":1}"},
      {"no block at all", kBinary + std::string(40, 'x'), BlockStatus::BadMagic, ""},
      {"bad magic", WithByte(good, 40, '\xF5'), BlockStatus::BadMagic, ""},
      {"zero length", zero_length, BlockStatus::BadMagic, ""},
      {"length past the file start", past_start, BlockStatus::ReadFailed, ""},
      {"huge length allocates nothing", huge_length, BlockStatus::ReadFailed, ""},
      {"JSON changed after packing", WithByte(good, 41, ' '), BlockStatus::DigestMismatch, ""},
      {"digest changed", WithByte(good, 34, digest[0] == '0' ? '1' : '0'), BlockStatus::DigestMismatch, ""},
      {"digest without its NULs", no_nul_digest, BlockStatus::DigestMismatch, ""},
      {"shorter than a trailer", std::string(39, '\0'), BlockStatus::NoTrailer, ""},
      {"empty file", "", BlockStatus::NoTrailer, ""},
  };
  support::TempPrefix prefix;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = prefix.root() / "installer";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
    const auto read = ReadConfigBlock(path);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.text, c.text);
    // The in-memory reader (the packer's) finds exactly the blocks the file reader takes.
    const auto found = config::FindBlock(c.file);
    ASSERT_EQ(found.has_value(), c.status == BlockStatus::Ok);
    if (found) {
      // A found block always ends exactly at the end of the input.
      EXPECT_EQ(found->offset + found->json.size() + config::kTrailerSize, c.file.size());
      EXPECT_EQ(found->json.substr(0, found->json.find('\0')), c.text);
    }
  }
  EXPECT_EQ(ReadConfigBlock(prefix.root() / "missing").status, BlockStatus::NoFile);
}

}  // namespace
