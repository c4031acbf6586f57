/*
 * Pins every Result code to its number and printed name, and checks that ResultName returns
 * "UNKNOWN" for numbers outside the table instead of indexing past it.
 */
#include <gtest/gtest.h>

#include "veraz/result.h"

namespace {

TEST(ResultNames, EveryCodeHasItsNameAtItsNumber) {
  struct Case {
    veraz::Result code;
    int number;
    const char* name;
  };
  const Case cases[] = {
      {veraz::SUCCESSED, 0, "SUCCESSED"},
      {veraz::UNKNOWN_ERROR, 1, "UNKNOWN_ERROR"},
      {veraz::INVALID_URL, 2, "INVALID_URL"},
      {veraz::INVALID_INDEX_FORMAT, 3, "INVALID_INDEX_FORMAT"},
      {veraz::INVALID_TARGET_FILE_PATH, 4, "INVALID_TARGET_FILE_PATH"},
      {veraz::INVALID_THREAD_NUM, 5, "INVALID_THREAD_NUM"},
      {veraz::INVALID_HASH_POLICY, 6, "INVALID_HASH_POLICY"},
      {veraz::INVALID_SLICE_POLICY, 7, "INVALID_SLICE_POLICY"},
      {veraz::INVALID_NETWORK_CONN_TIMEOUT, 8, "INVALID_NETWORK_CONN_TIMEOUT"},
      {veraz::INVALID_NETWORK_READ_TIMEOUT, 9, "INVALID_NETWORK_READ_TIMEOUT"},
      {veraz::INVALID_FETCH_FILE_INFO_RETRY_TIMES, 10, "INVALID_FETCH_FILE_INFO_RETRY_TIMES"},
      {veraz::ALREADY_DOWNLOADING, 11, "ALREADY_DOWNLOADING"},
      {veraz::CANCELED, 12, "CANCELED"},
      {veraz::RENAME_TMP_FILE_FAILED, 13, "RENAME_TMP_FILE_FAILED"},
      {veraz::OPEN_INDEX_FILE_FAILED, 14, "OPEN_INDEX_FILE_FAILED"},
      {veraz::TMP_FILE_EXPIRED, 15, "TMP_FILE_EXPIRED"},
      {veraz::INIT_CURL_FAILED, 16, "INIT_CURL_FAILED"},
      {veraz::INIT_CURL_MULTI_FAILED, 17, "INIT_CURL_MULTI_FAILED"},
      {veraz::SET_CURL_OPTION_FAILED, 18, "SET_CURL_OPTION_FAILED"},
      {veraz::ADD_CURL_HANDLE_FAILED, 19, "ADD_CURL_HANDLE_FAILED"},
      {veraz::CREATE_TARGET_FILE_FAILED, 20, "CREATE_TARGET_FILE_FAILED"},
      {veraz::CREATE_TMP_FILE_FAILED, 21, "CREATE_TMP_FILE_FAILED"},
      {veraz::OPEN_TMP_FILE_FAILED, 22, "OPEN_TMP_FILE_FAILED"},
      {veraz::URL_DIFFERENT, 23, "URL_DIFFERENT"},
      {veraz::TMP_FILE_SIZE_ERROR, 24, "TMP_FILE_SIZE_ERROR"},
      {veraz::TMP_FILE_CANNOT_RW, 25, "TMP_FILE_CANNOT_RW"},
      {veraz::FLUSH_TMP_FILE_FAILED, 26, "FLUSH_TMP_FILE_FAILED"},
      {veraz::UPDATE_INDEX_FILE_FAILED, 27, "UPDATE_INDEX_FILE_FAILED"},
      {veraz::SLICE_DOWNLOAD_FAILED, 28, "SLICE_DOWNLOAD_FAILED"},
      {veraz::HASH_VERIFY_NOT_PASS, 29, "HASH_VERIFY_NOT_PASS"},
      {veraz::CALCULATE_HASH_FAILED, 30, "CALCULATE_HASH_FAILED"},
      {veraz::FETCH_FILE_INFO_FAILED, 31, "FETCH_FILE_INFO_FAILED"},
      {veraz::REDIRECT_URL_DIFFERENT, 32, "REDIRECT_URL_DIFFERENT"},
      {veraz::NOT_CLEARLY_RESULT, 33, "NOT_CLEARLY_RESULT"},
  };
  // Ties the table to kResultCount, so adding a code without adding a row here fails this test.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(veraz::kResultCount));
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.code), c.number) << c.name;
    EXPECT_EQ(veraz::ResultName(c.code), c.name);
    // ResultName takes both the enum and a plain int, and both forms must give the same text.
    EXPECT_EQ(veraz::ResultName(c.number), c.name);
  }
}

// With kResultCount at 34, -1 is one below the first code and 34 one past the last.
TEST(ResultNames, NumbersOutsideTheTableDoNotReadPastIt) {
  EXPECT_EQ(veraz::ResultName(-1), "UNKNOWN");
  EXPECT_EQ(veraz::ResultName(34), "UNKNOWN");
}

}  // namespace
