/*
 * Checks that resources built into the test binary come back by type and numeric id with their
 * exact bytes, type names matching in any letter case, and that unknown types or ids give nothing.
 */
#include "platform/resources.h"

#include <algorithm>

#include "test_support.h"

namespace {

using objects_test::ReadFile;

// Views the returned bytes as a string so EXPECT_EQ can compare them with a file's contents.
std::string AsText(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(Resources, EmbeddedFilesComeBackByteForByte) {
  const std::string fixture = ReadFile(std::string(VANTREL_TEST_FIXTURES) + "/resource.bin");
  // Guards the fixture itself, so a changed file is not taken for a resource error.
  ASSERT_EQ(fixture.size(), 539u);
  struct Case {
    std::string type;
    int id;
    std::string expected;
  };
  // "CUSTOM" 103 is present but empty, so found must be true while its bytes are none.
  const std::vector<Case> cases = {
      {"TESTRES", 7, fixture},
      {"testres", 7, fixture},  // types compare case-insensitively
      {"ZIPRES", 102, fixture},  // from a static library nothing refers to
      {"CUSTOM", 103, ""},
      {"BIG", 1, ReadFile(VANTREL_TEST_BIG_RESOURCE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + "/" + std::to_string(c.id));
    const auto found = platform::FindResource(c.type, c.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(AsText(*found), c.expected);
  }
  EXPECT_EQ(platform::FindResource("BIG", 1)->size(), 4u * 1024 * 1024);
}

TEST(Resources, UnknownResourcesAreAbsent) {
  EXPECT_FALSE(platform::FindResource("TESTRES", 8));
  EXPECT_FALSE(platform::FindResource("ZIPRES", 7));
  EXPECT_FALSE(platform::FindResource("", 7));
  EXPECT_FALSE(platform::FindResource("TESTRESX", 7));
  const auto all = platform::ListResources();
  // Exactly the four resources from the cases, including the one from the unreferenced library.
  EXPECT_EQ(all.size(), 4u);
  EXPECT_NE(std::find_if(all.begin(), all.end(), [](const auto& r) { return r.type == "ZIPRES" && r.id == 102; }),
            all.end());
}

}  // namespace
