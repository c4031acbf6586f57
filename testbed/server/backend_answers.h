#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testbed/server/reply.h"

namespace testbed {

// The fixed backend paths the installer calls.
inline constexpr const char* kClientUpdatePath = "/v3/pczon_client_update";
inline constexpr const char* kDownloaderPolicyPath = "/pc_zon/pczon_get_downloader_policy";
inline constexpr const char* kRecallPath = "/pczonopen/pczon_recall";
inline constexpr const char* kAppDetailPath = "/pc_zon_client/pczon_get_app_detail";
inline constexpr const char* kUploadLogPath = "/upload/callback_log";

bool IsBackendPath(const std::string& path);

// A configured answer: {"status": 200, "body": <JSON or text>, "body_file": "...",
// "headers": {...}}.
struct Answer {
  int status = 200;
  std::optional<std::string> body;
  std::string content_type;
  std::optional<std::string> body_file;  // relative to the root, or absolute
  std::vector<std::pair<std::string, std::string>> headers;
};

std::optional<Answer> ParseAnswer(const nlohmann::json& value, std::string* error);

// Builds the reply of an answer; a body file that cannot be read gives a 500 that says
// so, rather than an answer that looks right.
Reply AnswerReply(const Answer& answer, const std::filesystem::path& root);

class AnswerTable {
 public:
  void Set(const std::string& path, Answer answer);
  void Clear();
  std::optional<Answer> Find(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
};

}  // namespace testbed
