// vantrel-pack, run as the real program on real files.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/text.h"
#include "tests/platform_registry/temp_prefix.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tools/pack/pack.h"
#include "veraz/digest.h"
#include "veraz/options.h"

namespace {

using support::RunTool;
using support::ToolRun;

namespace fs = std::filesystem;

using support::ReadFile;

// Each test gets a fresh temporary root holding a small executable file for the tool to pack, and
// Pack runs the built tool on it as a child process.
class PackTest : public TempPrefixTest {
 protected:
  void SetUp() override {
    TempPrefixTest::SetUp();
    binary_ = root() / "vantrel-installer";
    // Stand-in installer bytes, including NULs and something that looks like a magic.
    original_ = std::string("\x7f" "ELF\0\0\xF4\x0E program body", 22) + std::string(1000, '\x90');
    support::WriteFile(binary_, original_);
    // Mode 0755 is set so the tests can check that packing keeps the file's permissions.
    fs::permissions(binary_, fs::perms(0755));
  }
  // The binary's path is always the first argument, ahead of the options the test passes.
  ToolRun Pack(std::vector<std::string> args) {
    args.insert(args.begin(), binary_.string());
    return RunTool(VANTREL_PACK_PATH, args);
  }
  fs::path binary_;
  std::string original_;
};

TEST_F(PackTest, AppendsJsonAndTrailerByteExact) {
  const std::string json = R"({"channel_id":2001})";
  const ToolRun run = Pack({"--json", json});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The expected layout after the binary is the JSON text, two marker bytes, the JSON length as
  // four bytes, the MD5 of the JSON as 32 lowercase hex characters, then two NUL bytes: a 40-byte
  // trailer in all.
  std::string want = original_ + json + "\xF4\x0E";
  // The 19-byte JSON gives the length bytes 19, 0, 0, 0, least significant first; a single char
  // holds the count here only because the size is under 128.
  want += std::string({static_cast<char>(json.size()), 0, 0, 0});
  want += "cac2869272c4f0739bc78a2f78884dd1";
  // Pins the digest text so that a wrong digest routine fails here and not only in the byte
  // comparison below.
  ASSERT_EQ(veraz::Digest(json, veraz::HASH_MD5), "cac2869272c4f0739bc78a2f78884dd1");
  want += std::string(2, '\0');
  EXPECT_EQ(ReadFile(binary_), want);
  EXPECT_EQ(fs::status(binary_).permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(PackTest, ReplacesAnExistingBlock) {
  // The first block is longer than the second, so the prefix check below fails unless the old
  // block is removed rather than kept or partly overwritten.
  ASSERT_EQ(Pack({"--json", R"({"channel_id":1,"long":"a much longer first configuration"})"}).exit_code, 0);
  const fs::path config = root() / "config.json";
  support::WriteFile(config, "{\"channel_id\":2}\n");
  // The config file's trailing newline is kept byte for byte, and --upper makes the digest
  // uppercase hex.
  ASSERT_EQ(Pack({"--config", config.string(), "--upper"}).exit_code, 0);
  const std::string packed = ReadFile(binary_);
  auto found = config::FindBlock(packed);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->json, "{\"channel_id\":2}\n");
  EXPECT_EQ(packed.substr(0, found->offset), original_);
  // The last 34 bytes are the 32 digest characters followed by the two NULs.
  EXPECT_EQ(packed.substr(packed.size() - 34, 32), platform::AsciiUpper(veraz::Digest(found->json, veraz::HASH_MD5).value()));
}

// A tail that only looks like a block (its digest does not match) is part of the binary.
TEST_F(PackTest, KeepsATailThatIsNotAValidBlock) {
  // BuildTrailer produces the same trailer layout spelled out by hand in the first test.
  std::string fake = original_ + "{\"x\":1}" + config::BuildTrailer("{\"x\":1}");
  // The digest text spans size minus 34 to size minus 3, so size minus 10 falls inside it;
  // flipping the low bit turns that hex character into a different one.
  fake[fake.size() - 10] ^= 1;  // break the digest text
  support::WriteFile(binary_, fake);
  ASSERT_EQ(Pack({"--json", "{}"}).exit_code, 0);
  auto found = config::FindBlock(ReadFile(binary_));
  ASSERT_TRUE(found.has_value());
  // The new block starts right after the whole fake tail, so the broken block was kept as binary
  // content.
  EXPECT_EQ(ReadFile(binary_).substr(0, found->offset), fake);
}

TEST_F(PackTest, OutputFileLeavesTheInputAlone) {
  const fs::path out = root() / "out" / "installer";
  fs::create_directories(out.parent_path());
  ASSERT_EQ(Pack({"--json", "{\"a\":1}", "-o", out.string()}).exit_code, 0);
  EXPECT_EQ(ReadFile(binary_), original_);
  EXPECT_EQ(ReadFile(out), original_ + "{\"a\":1}" + config::BuildTrailer("{\"a\":1}"));
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(PackTest, RefusalsLeaveTheFileUntouched) {
  // A valid block is packed first so every refusal is checked against a file that already carries
  // one.
  ASSERT_EQ(Pack({"--json", "{\"channel_id\":7}"}).exit_code, 0);
  const std::string before = ReadFile(binary_);
  const fs::path bad_config = root() / "bad.json";
  support::WriteFile(bad_config, "{\"channel_id\": ");
  const fs::path empty_config = root() / "empty.json";
  support::WriteFile(empty_config, "");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each case pairs arguments with a fragment that must appear in the tool's stderr.
  const Case cases[] = {
      {{"--json", ""}, "empty"},
      {{"--json", "{\"a\":"}, "not valid JSON"},
      {{"--json", "[1,2,3]"}, "not a JSON object"},
      {{"--config", bad_config.string()}, "not valid JSON"},
      {{"--config", empty_config.string()}, "empty"},
      {{"--config", (root() / "missing.json").string()}, "cannot open"},
      {{"--json", "{}", "--config", bad_config.string()}, "once"},
      {{}, "--config FILE or --json TEXT"},
      {{"--json", "{}", "--bogus"}, "unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ToolRun run = Pack(c.args);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(binary_), before);
  }
  // A missing input binary makes the tool fail, and the tool must not create it.
  const ToolRun missing = RunTool(VANTREL_PACK_PATH, {(root() / "nope").string(), "--json", "{}"});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_FALSE(fs::exists(root() / "nope"));
  // No temporary file is left behind by any of them.
  for (const auto& entry : fs::directory_iterator(root()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST(PackCheckJson, TakesOnlyAJsonObject) {
  // An empty result means the text was accepted; any value is a refusal.
  EXPECT_FALSE(pack::CheckJson(R"({"channel_id":2001})").has_value());
  EXPECT_FALSE(pack::CheckJson("{}").has_value());
  for (const std::string& bad : {std::string(""), std::string("{"), std::string("not json"), std::string("[1,2]"),
                                std::string("42"), std::string("{\"a\":1}\0x", 9), std::string("{\"a\":1} trailing")}) {
    EXPECT_TRUE(pack::CheckJson(bad).has_value()) << bad;
  }
}

}  // namespace
