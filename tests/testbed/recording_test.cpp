// Recorded requests, the upload sink and the record file.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "curl_fetch.h"
#include "testbed_fixture.h"
#include "tests/support/files.h"
#include "tests/support/upload_parts.h"

namespace {

using nlohmann::json;
using testbed_test::Fetch;

// Decodes standard base64 by shifting 6 bits per character into buffer and emitting a byte
// whenever 8 or more bits are pending. It stops at the first '='. For example, "QQ==" gives 16 and
// 16, which is 12 bits: one byte 0x41 comes out and 4 leftover bits are dropped.
std::string Base64Decode(const std::string& in) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    // Old bits shift out of the 32-bit buffer harmlessly, because each output byte reads only the
    // 8 bits above those still pending.
    buffer = (buffer << 6) | static_cast<uint32_t>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

class TestbedRecordingTest : public testbed_test::TestbedFixture {};

TEST_F(TestbedRecordingTest, RequestsAreRecordedInOrderWithWhatWasSent) {
  // Sent the way the installer posts JSON: no Content-Type at all, explicit length, the
  // business id header.
  Fetch(bed_->Url("/v3/pczon_client_update?a=1&b=%20"),
        {.method = "POST",
         .headers = {"Content-Type:", "Vor-Access-Businessid: pc_zon"},
         .body = R"({"k":"v"})"});
  Fetch(bed_->Url("/files/a.bin"), {.method = "HEAD"});
  Fetch(bed_->Url("/files/a.bin"), {.headers = {"Range: bytes=0-99"}});
  // These bytes are not valid UTF-8 and include a zero byte, so the record keeps the body as
  // base64 and flags it with body_base64.
  std::string binary("\xff\x00\xfe", 3);
  Fetch(bed_->Url("/somewhere"), {.method = "POST", .body = binary});
  json all = bed_->Requests();
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 4u) << all.dump(1);

  const json& post = all[0];
  EXPECT_EQ(post["method"], "POST");
  EXPECT_EQ(post["path"], "/v3/pczon_client_update");
  // The query is kept apart from the path, exactly as sent and still percent-encoded.
  EXPECT_EQ(post["query"], "a=1&b=%20");
  EXPECT_EQ(post["body"], R"({"k":"v"})");
  // Nothing serves this path, so it is recorded as 404.
  EXPECT_EQ(post["status"], 404);
  EXPECT_EQ(post["headers"]["Vor-Access-Businessid"], "pc_zon");
  // The JSON body is 9 bytes long.
  EXPECT_EQ(post["headers"]["Content-Length"], "9");
  // The empty "Content-Type:" header makes curl drop its default one, so none may appear.
  EXPECT_FALSE(post["headers"].contains("Content-Type"));
  // Only headers the client sent are recorded; REMOTE_ADDR must not be added to them.
  EXPECT_FALSE(post["headers"].contains("REMOTE_ADDR"));

  EXPECT_EQ(all[1]["method"], "HEAD");
  // A HEAD answer has no body, so 0 bytes are counted even though the file holds 100000.
  EXPECT_EQ(all[1]["bytes_sent"], 0);
  EXPECT_EQ(all[2]["status"], 206);
  // bytes=0-99 is inclusive, so 100 bytes are sent.
  EXPECT_EQ(all[2]["bytes_sent"], 100);
  EXPECT_EQ(all[2]["headers"]["Range"], "bytes=0-99");
  EXPECT_EQ(all[3]["body_base64"], true);
  EXPECT_EQ(Base64Decode(all[3]["body"]), binary);
}

TEST_F(TestbedRecordingTest, ResetClearsAndCutTransfersCountWhatWentOut) {
  Fetch(bed_->Url("/files/a.bin"));
  // Reset empties the list, so only the two fetches after it remain.
  ASSERT_TRUE(bed_->Reset());
  Fetch(bed_->Url("/files/a.bin"));
  // The fault stops the transfer after 1234 body bytes. The entry keeps status 200 because the
  // answer had already begun, and it counts only the bytes that went out.
  ASSERT_TRUE(bed_->SetFault("/files/a.bin", {{"reset_after_bytes", 1234}}));
  Fetch(bed_->Url("/files/a.bin"));
  json all = bed_->Requests();
  ASSERT_EQ(all.size(), 2u) << all.dump(1);  // control calls are never listed
  EXPECT_EQ(all[0]["bytes_sent"], 100000);
  EXPECT_EQ(all[1]["bytes_sent"], 1234);
  EXPECT_EQ(all[1]["status"], 200);
}

TEST_F(TestbedRecordingTest, RequestsRefusedByTheHttpLayerAreRecordedToo) {
  // bytes=abc is not a valid range and is answered by the HTTP layer itself. Only the match
  // between the recorded status and the status the client saw is checked.
  auto r = Fetch(bed_->Url("/files/a.bin"), {.headers = {"Range: bytes=abc"}});
  // httplib records a refused request after its answer went out, so the client may ask
  // a moment before the entry is there.
  json all = bed_->Requests();
  // Retries for about 2 s. A reply that is not an array ends the wait at once and fails the size
  // check.
  for (int i = 0; i < 200 && all.is_array() && all.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    all = bed_->Requests();
  }
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["status"], r.status);
  EXPECT_EQ(all[0]["headers"]["Range"], "bytes=abc");
}

// Posts the three parts the installer's diagnosis upload sends.
CURLcode UploadLikeTheInstaller(const std::string& url, const std::string& content, long* status) {
  // Sends two parts whose names end in a colon and carry short text values, then the content as
  // part "file" with file name "data". The status is read whatever the transfer's result.
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "cache-control:");
  curl_mime_data(part, "no-cache", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "content-type:");
  curl_mime_data(part, "multipart/form-data", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "file");
  // With an explicit size, binary content holding zero bytes goes through whole.
  curl_mime_data(part, content.data(), content.size());
  curl_mime_filename(part, "data");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
  // The mime is freed only after the transfer, because CURLOPT_MIMEPOST points at it while it
  // runs.
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  return code;
}

TEST_F(TestbedRecordingTest, UploadSinkKeepsEveryPartInOrder) {
  std::string archive = testbed_test::Pattern(300000);  // binary, and above curl's Expect size
  long status = 0;
  ASSERT_EQ(UploadLikeTheInstaller(bed_->Url("/upload/callback_log?remote_path=logs%2Fa.7z"),
                                   archive, &status),
            CURLE_OK);
  EXPECT_EQ(status, 200);

  json uploads = bed_->Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["path"], "/upload/callback_log");
  EXPECT_EQ(uploads[0]["query"], "remote_path=logs%2Fa.7z");
  const json& parts = uploads[0]["parts"];
  // An ASSERT failing inside a called helper returns only from that helper. The HasFatalFailure
  // check stops the test before parts[2] is read.
  support::ExpectInstallerUploadParts(parts, archive.size());
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(parts[2]["content_base64"], true);
  EXPECT_TRUE(Base64Decode(parts[2]["content"]) == archive);
  // saved_as names a file on disk, which is read back and compared with the archive.
  EXPECT_TRUE(support::ReadFile(parts[2]["saved_as"].get<std::string>()) == archive);

  json requests = bed_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The upload also shows once in the request list, flagged as multipart.
  EXPECT_EQ(requests[0]["multipart"], true);

  // A configured answer decides the status; the upload is kept all the same.
  ASSERT_TRUE(bed_->SetAnswer("/upload/callback_log", {{"status", 500}}));
  ASSERT_EQ(UploadLikeTheInstaller(bed_->Url("/upload/callback_log"), "x", &status), CURLE_OK);
  EXPECT_EQ(status, 500);
  // The upload answered with 500 is kept too, making two.
  EXPECT_EQ(bed_->Uploads().size(), 2u);
  ASSERT_TRUE(bed_->Reset());
  // Reset clears uploads as well as requests.
  EXPECT_EQ(bed_->Uploads().size(), 0u);

  // Unless told otherwise the sink answers as the backend does: an upload without the
  // remote path it is to be kept under is refused.
  ASSERT_EQ(UploadLikeTheInstaller(bed_->Url("/upload/callback_log"), "x", &status), CURLE_OK);
  EXPECT_EQ(status, 400);
  // An empty remote_path counts as missing and is refused the same way.
  ASSERT_EQ(UploadLikeTheInstaller(bed_->Url("/upload/callback_log?remote_path="), "x", &status), CURLE_OK);
  EXPECT_EQ(status, 400);
}

// Uses no fixture: the testbed is started with a record file, and that file is read only after the
// handle dies at the end of the block.
TEST(TestbedRecordFileTest, EveryRequestIsOneJsonLine) {
  support::TempFolder folder("testbed-record");
  const std::filesystem::path& dir = folder.path();
  testbed_test::WriteFile(dir / "f.txt", "hello");
  {
    std::string error;
    auto bed = testbed::Testbed::Start({.root = dir, .record_file = dir / "record.jsonl"}, &error);
    ASSERT_NE(bed, nullptr) << error;
    Fetch(bed->Url("/f.txt"));
    Fetch(bed->Url("/missing"));
    // This control call is not written to the record file, as the count of two lines shows.
    bed->Requests();
  }
  std::vector<json> lines;
  // Each line must parse as JSON on its own.
  for (const std::string& line : support::ReadLines(dir / "record.jsonl")) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["path"], "/f.txt");
  EXPECT_EQ(lines[0]["status"], 200);
  // f.txt holds "hello", so 5 bytes are counted.
  EXPECT_EQ(lines[0]["bytes_sent"], 5);
  EXPECT_EQ(lines[1]["status"], 404);
}

}  // namespace
