/*
 * Turns configured JSON answers for the installer's fixed backend paths into replies. ParseAnswer
 * checks an answer object key by key and fills an Answer. AnswerTable keeps one Answer per path
 * behind a mutex. AnswerReply turns an Answer into a Reply whose body comes from text or from a
 * file opened when the reply is built.
 */
#include "testbed/server/backend_answers.h"

#include <strings.h>

#include "testbed/server/static_files.h"

namespace testbed {

bool IsBackendPath(const std::string& path) {
  return path == kClientUpdatePath || path == kDownloaderPolicyPath || path == kRecallPath ||
         path == kAppDetailPath || path == kUploadLogPath;
}

std::optional<Answer> ParseAnswer(const nlohmann::json& value, std::string* error) {
  std::string ignored;
  // error may be null; messages then go to a local string.
  if (!error) error = &ignored;
  if (!value.is_object()) {
    *error = "an answer must be a JSON object";
    return std::nullopt;
  }
  Answer answer;
  for (const auto& item : value.items()) {
    const std::string& key = item.key();
    const auto& v = item.value();
    if (key == "path") {
      // A "path" key is allowed and ignored here.
      continue;
    } else if (key == "status") {
      // The range is checked on the 64-bit value before narrowing to int, so a huge number cannot
      // wrap into range.
      if (!v.is_number_integer() || v.get<int64_t>() < 100 || v.get<int64_t>() > 999) {
        *error = "\"status\" must be an integer between 100 and 999";
        return std::nullopt;
      }
      answer.status = v.get<int>();
    } else if (key == "body") {
      if (v.is_string()) {
        answer.body = v.get<std::string>();
        answer.content_type = "text/plain; charset=utf-8";
      } else {
        // Any non-string JSON is sent as its compact dump with application/json, e.g. {"ok": true}
        // becomes {"ok":true}.
        answer.body = v.dump();
        answer.content_type = "application/json";
      }
    } else if (key == "body_file") {
      if (!v.is_string() || v.get<std::string>().empty()) {
        *error = "\"body_file\" must be a non-empty string";
        return std::nullopt;
      }
      answer.body_file = v.get<std::string>();
    } else if (key == "headers") {
      if (!v.is_object()) {
        *error = "\"headers\" must be an object of strings";
        return std::nullopt;
      }
      // nlohmann::json objects iterate in key order by default, so headers come out in that order,
      // not the order written.
      for (const auto& h : v.items()) {
        if (!h.value().is_string()) {
          *error = "header \"" + h.key() + "\" must be a string";
          return std::nullopt;
        }
        answer.headers.emplace_back(h.key(), h.value().get<std::string>());
      }
    } else {
      *error = "unknown answer key \"" + key + "\"";
      return std::nullopt;
    }
  }
  if (answer.body && answer.body_file) {
    *error = "an answer has either \"body\" or \"body_file\"";
    return std::nullopt;
  }
  return answer;
}

Reply AnswerReply(const Answer& answer, const std::filesystem::path& root) {
  Reply reply;
  reply.status = answer.status;
  std::string content_type = answer.content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : answer.headers) {
    // A configured Content-Type replaces ours rather than doubling it.
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      content_type = value;
    } else {
      headers.emplace_back(name, value);
    }
  }
  if (answer.body_file) {
    std::filesystem::path file(*answer.body_file);
    std::optional<std::filesystem::path> resolved =
        file.is_absolute() ? std::optional(file) : ResolveUnderRoot(root, "/" + *answer.body_file);
    std::shared_ptr<BodySource> source = resolved ? OpenFileBody(*resolved) : nullptr;
    if (!source) {
      return Reply::Text(500, "testbed: body_file \"" + *answer.body_file + "\" cannot be read",
                         "text/plain; charset=utf-8");
    }
    reply.length = source->size();
    reply.source = std::move(source);
    // Files default to application/octet-stream unless a Content-Type header was configured.
    if (content_type.empty()) content_type = "application/octet-stream";
  } else if (answer.body) {
    reply.length = answer.body->size();
    reply.source = TextBody(*answer.body);
  }
  reply.content_type = content_type;
  reply.headers = std::move(headers);
  return reply;
}

void AnswerTable::Set(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

void AnswerTable::Clear() {
  std::lock_guard lock(mutex_);
  answers_.clear();
}

std::optional<Answer> AnswerTable::Find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = answers_.find(path);
  if (it == answers_.end()) return std::nullopt;
  // Returns a copy, so the caller may keep it after Set or Clear replaces the entry.
  return it->second;
}

}  // namespace testbed
