/*
 * Checks the index image format. SerializeIndex writes a fixed magic prefix followed by compact
 * JSON whose keys come out sorted. ParseIndex must read that image back into an equal IndexRecord.
 * ParseIndex returns a result code, the record and an error text. The tests pin which damaged or
 * inconsistent images give INVALID_INDEX_FORMAT, and whether an error text comes with it. Each
 * slice is built as {index, begin, end, capacity}.
 */
#include <gtest/gtest.h>

#include <string>

#include "veraz/index_file.h"

namespace {

using veraz::IndexRecord;
using veraz::ParseIndex;
using veraz::SerializeIndex;

// Builds a record whose two slices cover bytes 0..4 and 5..9 of a 10-byte file, so it passes the
// contiguity and size checks. Slice 1 is full (5 of 5 bytes) and slice 2 holds 2 of its 5.
IndexRecord Sample() {
  IndexRecord r;
  r.content_md5 = "abc";
  r.file_size = 10;
  r.redirect_url = "http://127.0.0.1/b";
  r.slices = {{1, 0, 4, 5}, {2, 5, 9, 2}};
  r.target_tmp_file_path = "/tmp/x.bin.veraz";
  r.update_time = 1700000000;
  r.url = "http://127.0.0.1/a";
  return r;
}

TEST(IndexFile, IsTheMagicFollowedByCompactSortedJson) {
  // The expected text fixes the key order (alphabetical at every level, so begin, capacity, end,
  // index inside a slice) and the absence of whitespace, so any change to the writer shows up
  // here.
  EXPECT_EQ(SerializeIndex(Sample()),
            "VERAZ:EASY-FILE-DOWNLOAD(2.0)"
            R"({"content_md5":"abc","file_size":10,"redirect_url":"http://127.0.0.1/b",)"
            R"("slices":[{"begin":0,"capacity":5,"end":4,"index":1},{"begin":5,"capacity":2,"end":9,"index":2}],)"
            R"("target_tmp_file_path":"/tmp/x.bin.veraz","update_time":1700000000,"url":"http://127.0.0.1/a"})");
}

TEST(IndexFile, ReadsBackWhatItWrote) {
  const auto parsed = ParseIndex(SerializeIndex(Sample()));
  ASSERT_EQ(parsed.result, veraz::SUCCESSED) << parsed.error;
  EXPECT_EQ(parsed.record, Sample());

  // An open-ended download has file_size -1 and a single slice with index 0 and end -1. Such a
  // record must come back equal too, with capacity 77 although the slice has no known end.
  IndexRecord open = Sample();
  open.file_size = -1;
  open.slices = {{0, 0, -1, 77}};
  EXPECT_EQ(ParseIndex(SerializeIndex(open)).record, open);
}

TEST(IndexFile, SliceIndexMayBeAnyNumberOrABoolean) {
  const std::string head = "VERAZ:EASY-FILE-DOWNLOAD(2.0)";
  const std::string tail =
      R"(,"begin":0,"capacity":0,"end":9}],"target_tmp_file_path":"t","update_time":1,"url":"u"})";
  const std::string body = R"({"content_md5":"","file_size":10,"redirect_url":"","slices":[{"index":)";
  struct Case {
    const char* value;
    int32_t expected;
  };
  // A slice index is accepted as an integer, as a number with an integral value (2.0 becomes 2) or
  // as a boolean (true 1, false 0).
  for (const Case& c : {Case{"1", 1}, Case{"2.0", 2}, Case{"true", 1}, Case{"false", 0}}) {
    const auto parsed = ParseIndex(head + body + c.value + tail);
    ASSERT_EQ(parsed.result, veraz::SUCCESSED) << c.value << ": " << parsed.error;
    EXPECT_EQ(parsed.record.slices.at(0).index, c.expected) << c.value;
  }
  // Values outside the int32_t range are refused rather than truncated. This covers one past each
  // limit (2^31 and -2^31-1) and values far beyond.
  for (const char* value : {"2147483648", "-2147483649", "1e300", "-1e300"}) {
    EXPECT_EQ(ParseIndex(head + body + value + tail).result, veraz::INVALID_INDEX_FORMAT) << value;
  }
}

TEST(IndexFile, RefusesDamagedOrInconsistentImages) {
  const std::string good = SerializeIndex(Sample());
  const std::string kSlices =
      R"([{"begin":0,"capacity":5,"end":4,"index":1},{"begin":5,"capacity":2,"end":9,"index":2}])";
  // Replaces the first occurrence of a fragment in the good image. The EXPECT_NE reports a
  // fragment that no longer appears in the serialized form.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string image;
    bool has_error_text;
  };
  // has_error_text splits the cases in two: images refused on length or magic carry no text, and
  // images refused while reading or checking the JSON do. The magic is 29 characters, hence
  // substr(29). The consistency cases: slice 0..4 holds at most 5 bytes, begin 6 leaves byte 5
  // uncovered, begin 4 covers it twice, size 11 leaves the last byte uncovered, and size 9 puts
  // end 9 past the file.
  const Case cases[] = {
      {"empty", "", false},
      {"shorter than the magic", "VERAZ:EASY", false},
      {"other magic", "VERAZ:EASY-FILE-DOWNLOAD(1.0)" + good.substr(29), false},
      {"magic only", "VERAZ:EASY-FILE-DOWNLOAD(2.0)", true},
      {"truncated JSON", good.substr(0, good.size() - 20), true},
      {"not an object", "VERAZ:EASY-FILE-DOWNLOAD(2.0)[1,2]", true},
      {"missing member", with(R"("url":"http://127.0.0.1/a")", R"("uri":"x")"), true},
      {"size as text", with(R"("file_size":10)", R"("file_size":"10")"), true},
      {"url as number", with(R"("url":"http://127.0.0.1/a")", R"("url":5)"), true},
      {"slices not an array", with(kSlices, "1"), true},
      {"capacity above the slice length", with(R"("capacity":5,"end":4)", R"("capacity":6,"end":4)"), true},
      {"negative capacity", with(R"("capacity":2)", R"("capacity":-1)"), true},
      {"gap between slices", with(R"({"begin":5,)", R"({"begin":6,)"), true},
      {"overlap", with(R"({"begin":5,)", R"({"begin":4,)"), true},
      {"slices short of the file", with(R"("file_size":10)", R"("file_size":11)"), true},
      {"slice beyond the file", with(R"("file_size":10)", R"("file_size":9)"), true},
      {"no slices", with(kSlices, "[]"), true},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseIndex(c.image);
    EXPECT_EQ(parsed.result, veraz::INVALID_INDEX_FORMAT) << c.name;
    EXPECT_EQ(!parsed.error.empty(), c.has_error_text) << c.name << ": " << parsed.error;
  }
}

// Inserts a member of 100000 nested arrays just before the closing brace. The parser must stop at
// its depth bound and say so in the error text.
TEST(IndexFile, RefusesNestingDeeperThanTheBound) {
  std::string bytes = SerializeIndex(Sample());
  bytes.insert(bytes.size() - 1, R"(,"x":)" + std::string(100000, '[') + std::string(100000, ']'));
  const auto parsed = ParseIndex(bytes);
  EXPECT_EQ(parsed.result, veraz::INVALID_INDEX_FORMAT);
  EXPECT_NE(parsed.error.find("nested deeper than"), std::string::npos) << parsed.error;
}

}  // namespace
