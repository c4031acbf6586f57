#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testbed {

struct UploadPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
  std::filesystem::path saved_as;  // empty when it could not be saved
};

struct Upload {
  std::string path;
  std::string query;
  std::vector<UploadPart> parts;
};

// Keeps every multipart upload received, in memory for the control API and as files
// under `dir` (one folder per upload, one file per part).
class UploadStore {
 public:
  explicit UploadStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  void Add(Upload upload);
  void Clear();
  nlohmann::json ToJson() const;

 private:
  std::filesystem::path dir_;
  mutable std::mutex mutex_;
  std::vector<Upload> uploads_;
  size_t next_number_ = 0;
};

}  // namespace testbed
