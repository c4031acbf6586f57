#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testbed {

// One served request. Status and byte count are filled in while it is answered; the
// entry is listed from the moment it arrives, so a client that got its answer always
// finds its request.
struct RequestEntry {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool multipart = false;
  std::atomic<int> status{0};
  std::atomic<uint64_t> bytes_sent{0};
};

nlohmann::json EntryToJson(const RequestEntry& entry);

// Text stays text; anything that is not valid UTF-8 is given as base64.
bool IsValidUtf8(std::string_view text);
std::string Base64Encode(std::string_view data);

class RequestLog {
 public:
  // Opens (appends to) the record file; false when it cannot be opened.
  bool OpenRecordFile(const std::filesystem::path& path);

  std::shared_ptr<RequestEntry> Add(RequestEntry&& entry);
  // Called once the answer is complete: writes the entry's line to the record file.
  void Finish(const RequestEntry& entry);
  void Clear();
  nlohmann::json ToJson() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<RequestEntry>> entries_;
  std::mutex file_mutex_;
  std::ofstream record_;
};

}  // namespace testbed
