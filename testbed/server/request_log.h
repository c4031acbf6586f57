#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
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
  // Arrival number and completion, for writing the record file in arrival order.
  uint64_t sequence = 0;
  bool finished = false;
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
  // Called once the answer is complete. Lines go to the record file in arrival order, so
  // an entry's line waits for those of earlier requests still being answered.
  void Finish(const std::shared_ptr<RequestEntry>& entry);
  // Writes every line still waiting, finished or not (at the end of the run).
  void FlushRecord();
  void Clear();
  nlohmann::json ToJson() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<RequestEntry>> entries_;
  uint64_t next_sequence_ = 0;
  std::mutex file_mutex_;
  std::ofstream record_;
  std::map<uint64_t, std::shared_ptr<RequestEntry>> unwritten_;
  uint64_t next_to_write_ = 0;
};

}  // namespace testbed
