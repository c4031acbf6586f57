/*
 * Keeps the list of served requests and writes each one as a JSON line to an optional record file.
 * Add moves an entry into shared ownership, gives it an arrival number and queues it for the file.
 * Finish marks it done and writes the run of finished entries starting from the number due next,
 * so lines keep arrival order. A body becomes JSON text when it is valid UTF-8 and base64
 * otherwise. mutex_ guards the listing, and file_mutex_ guards the file and its queue.
 */
#include "testbed/server/request_log.h"

namespace testbed {

// Walks lead bytes. ASCII steps one byte; 110xxxxx, 1110xxxx and 11110xxx take one to three
// continuation bytes; any other lead byte fails.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so that index must be below the size; a
    // truncated sequence fails.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
        (extra == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string Base64Encode(std::string_view data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Reserves four characters per started group of three bytes, so 4 input bytes reserve 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  while (i + 3 <= data.size()) {
    uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
    i += 3;
  }
  // One or two leftover bytes are padded with '='. For example, "M" encodes as "TQ==", and two
  // leftover bytes end in a single '='.
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

nlohmann::json EntryToJson(const RequestEntry& entry) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : entry.headers) {
    // A repeated header reads as one value, joined the way HTTP allows.
    if (headers.contains(name)) {
      // Example: two Accept headers "a" and "b" give "a, b".
      headers[name] = headers[name].get<std::string>() + ", " + value;
    } else {
      headers[name] = value;
    }
  }
  nlohmann::json j = {
      {"method", entry.method},
      {"path", entry.path},
      {"query", entry.query},
      {"headers", std::move(headers)},
      {"status", entry.status.load()},
      {"bytes_sent", entry.bytes_sent.load()},
  };
  // Multipart bodies are not kept in the entry, so body is null and a flag says why.
  if (entry.multipart) {
    j["body"] = nullptr;
    j["multipart"] = true;
  } else if (IsValidUtf8(entry.body)) {
    j["body"] = entry.body;
  } else {
    j["body"] = Base64Encode(entry.body);
    j["body_base64"] = true;
  }
  return j;
}

bool RequestLog::OpenRecordFile(const std::filesystem::path& path) {
  std::lock_guard lock(file_mutex_);
  record_.open(path, std::ios::app | std::ios::binary);
  return record_.is_open();
}

std::shared_ptr<RequestEntry> RequestLog::Add(RequestEntry&& entry) {
  // Fields are moved one by one because the atomic members make RequestEntry neither copyable nor
  // movable as a whole.
  auto shared = std::make_shared<RequestEntry>();
  shared->method = std::move(entry.method);
  shared->path = std::move(entry.path);
  shared->query = std::move(entry.query);
  shared->headers = std::move(entry.headers);
  shared->body = std::move(entry.body);
  shared->multipart = entry.multipart;
  shared->status = entry.status.load();
  shared->bytes_sent = entry.bytes_sent.load();
  // Both locks, so arrival numbers and the record file's queue agree.
  std::scoped_lock lock(mutex_, file_mutex_);
  shared->sequence = next_sequence_++;
  entries_.push_back(shared);
  // An entry is queued only while a record file is open; Finish writes its lines from this map.
  if (record_.is_open()) unwritten_[shared->sequence] = shared;
  return shared;
}

void RequestLog::Finish(const std::shared_ptr<RequestEntry>& entry) {
  std::lock_guard lock(file_mutex_);
  entry->finished = true;
  if (!record_.is_open()) return;
  for (auto it = unwritten_.begin();
       it != unwritten_.end() && it->first == next_to_write_ && it->second->finished;
       it = unwritten_.erase(it), ++next_to_write_) {
    // The replace handler substitutes invalid UTF-8 in strings such as the path or headers instead
    // of throwing.
    record_ << EntryToJson(*it->second).dump(-1, ' ', false,
                                             nlohmann::json::error_handler_t::replace)
            << '\n';
  }
  record_.flush();
}

void RequestLog::FlushRecord() {
  std::lock_guard lock(file_mutex_);
  if (!record_.is_open()) return;
  // The map iterates in sequence order, so the leftover lines still follow arrival order.
  for (const auto& [sequence, entry] : unwritten_) {
    record_ << EntryToJson(*entry).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            << '\n';
  }
  unwritten_.clear();
  record_.flush();
}

// Only the listing is emptied; entries still waiting for the record file stay queued.
void RequestLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

nlohmann::json RequestLog::ToJson() const {
  std::vector<std::shared_ptr<RequestEntry>> copy;
  {
    std::lock_guard lock(mutex_);
    // Only the pointer list is copied under the lock, so the slower serialising does not hold up
    // Add.
    copy = entries_;
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : copy) out.push_back(EntryToJson(*e));
  return out;
}

}  // namespace testbed
