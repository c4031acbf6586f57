/*
 * Turns a fault written as JSON into a Fault, checking every key against a fixed list and each
 * value's type and range. FaultTable keeps faults by exact path under one mutex. Take hands out
 * the first fault whose method matches, counts down and removes counted faults, and stamps the
 * copy it returns with the current clear generation. ClearPath and Clear raise that generation and
 * record it, so Cleared can tell a fault still in use, such as one holding a connection, that it
 * was cleared after it was taken.
 */
#include "testbed/server/faults.h"

#include <algorithm>

#include "platform/text.h"

namespace testbed {
namespace {

using nlohmann::json;

// Absent or null keys succeed and leave *out as it was; any other value must be a JSON integer at
// or above min_value.
template <typename T>
bool ReadInteger(const json& obj, const char* key, std::optional<T>* out, T min_value,
                 std::string* error) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number_integer() && !it->is_number_unsigned()) {
    *error = std::string("\"") + key + "\" must be an integer";
    return false;
  }
  if (it->is_number_unsigned()) {
    uint64_t v = it->template get<uint64_t>();
    // An unsigned JSON value is never negative, so only a positive minimum can refuse it; the
    // comparison stays in uint64_t.
    if (min_value > 0 && v < static_cast<uint64_t>(min_value)) {
      *error = std::string("\"") + key + "\" is out of range";
      return false;
    }
    *out = static_cast<T>(v);
  } else {
    // Negative integers arrive here; for example delay_ms -5 against the minimum 0 is refused.
    int64_t v = it->template get<int64_t>();
    if (v < static_cast<int64_t>(min_value)) {
      *error = std::string("\"") + key + "\" is out of range";
      return false;
    }
    *out = static_cast<T>(v);
  }
  return true;
}

bool ReadBool(const json& obj, const char* key, bool* out, std::string* error) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_boolean()) {
    *error = std::string("\"") + key + "\" must be true or false";
    return false;
  }
  *out = it->get<bool>();
  return true;
}

bool ValidStatus(std::optional<int> status) {
  // An absent status passes; 1000 or more is refused here although ReadInteger accepted it.
  return !status || (*status >= 100 && *status <= 999);
}

}  // namespace

std::optional<Fault> ParseFault(const json& value, std::string* error) {
  // A null error pointer is pointed at a local string, so the error writes below need no checks.
  std::string ignored;
  if (!error) error = &ignored;
  if (!value.is_object()) {
    *error = "a fault must be a JSON object";
    return std::nullopt;
  }
  static const char* const kKnown[] = {
      "path", "status", "body", "empty_body", "bad_json", "delay_ms", "reset_after_bytes",
      "stall_after_bytes", "stall_ms", "stall_then", "rate_bytes_per_sec", "redirect",
      "redirect_status", "no_range", "head_status", "wrong_length", "huge_body_bytes",
      "unsized", "range_shift", "method", "times", "hold", "rst"};
  // Unknown keys are refused before any value is read, so a misspelt key such as "delay" fails
  // instead of being ignored.
  for (const auto& item : value.items()) {
    if (std::find_if(std::begin(kKnown), std::end(kKnown), [&](const char* k) {
          return item.key() == k;
        }) == std::end(kKnown)) {
      *error = "unknown fault key \"" + item.key() + "\"";
      return std::nullopt;
    }
  }

  Fault f;
  std::optional<int64_t> stall_ms;
  std::optional<int> redirect_status;
  // The chain stops at the first failing key, leaving that key's message in *error; stall_ms and
  // redirect_status go into locals because their Fault fields are not optional.
  if (!ReadInteger(value, "status", &f.status, 100, error) ||
      !ReadBool(value, "empty_body", &f.empty_body, error) ||
      !ReadBool(value, "bad_json", &f.bad_json, error) ||
      !ReadInteger<int64_t>(value, "delay_ms", &f.delay_ms, 0, error) ||
      !ReadInteger<uint64_t>(value, "reset_after_bytes", &f.reset_after_bytes, 0, error) ||
      !ReadInteger<uint64_t>(value, "stall_after_bytes", &f.stall_after_bytes, 0, error) ||
      !ReadInteger<int64_t>(value, "stall_ms", &stall_ms, 0, error) ||
      !ReadInteger<uint64_t>(value, "rate_bytes_per_sec", &f.rate_bytes_per_sec, 1, error) ||
      !ReadInteger(value, "redirect_status", &redirect_status, 300, error) ||
      !ReadInteger(value, "head_status", &f.head_status, 100, error) ||
      !ReadInteger<uint64_t>(value, "wrong_length", &f.wrong_length, 0, error) ||
      !ReadInteger<uint64_t>(value, "huge_body_bytes", &f.huge_body_bytes, 0, error) ||
      !ReadBool(value, "unsized", &f.unsized, error) ||
      !ReadBool(value, "rst", &f.rst, error) ||
      !ReadInteger<uint64_t>(value, "range_shift", &f.range_shift, 1, error) ||
      !ReadInteger<int64_t>(value, "times", &f.times, 1, error)) {
    return std::nullopt;
  }
  if (!ValidStatus(f.status) || !ValidStatus(f.head_status) || !ValidStatus(redirect_status)) {
    *error = "a status must lie between 100 and 999";
    return std::nullopt;
  }
  if (f.rate_bytes_per_sec && *f.rate_bytes_per_sec == 0) {
    *error = "\"rate_bytes_per_sec\" must be at least 1";
    return std::nullopt;
  }
  f.stall_ms = stall_ms.value_or(0);
  if (redirect_status) f.redirect_status = *redirect_status;
  // body takes any JSON value as given, null included.
  if (auto it = value.find("body"); it != value.end()) f.body = *it;
  if (auto it = value.find("stall_then"); it != value.end()) {
    // Any other stall_then, a non-string included, is an error; "continue" leaves stall_close
    // false.
    if (*it == "close") {
      f.stall_close = true;
    } else if (*it != "continue") {
      *error = "\"stall_then\" must be \"continue\" or \"close\"";
      return std::nullopt;
    }
  }
  if (auto it = value.find("hold"); it != value.end()) {
    if (*it == "before_headers") {
      f.hold = Hold::kBeforeHeaders;
    } else if (*it == "after_headers") {
      f.hold = Hold::kAfterHeaders;
    } else {
      *error = "\"hold\" must be \"before_headers\" or \"after_headers\"";
      return std::nullopt;
    }
  }
  if (auto it = value.find("redirect"); it != value.end()) {
    if (!it->is_string() || it->get<std::string>().empty()) {
      *error = "\"redirect\" must be a non-empty string";
      return std::nullopt;
    }
    f.redirect = it->get<std::string>();
  }
  // "none" also sets accept_ranges_none, so the answer says ranges are refused instead of only
  // leaving out the header.
  if (auto it = value.find("no_range"); it != value.end()) {
    if (it->is_boolean()) {
      f.no_range = it->get<bool>();
    } else if (*it == "none") {
      f.no_range = true;
      f.accept_ranges_none = true;
    } else {
      *error = "\"no_range\" must be true, false or \"none\"";
      return std::nullopt;
    }
  }
  if (auto it = value.find("method"); it != value.end()) {
    if (!it->is_string() || it->get<std::string>().empty()) {
      *error = "\"method\" must be a non-empty string";
      return std::nullopt;
    }
    // Upper-cased so that "get" matches requests whose method is "GET".
    f.method = platform::AsciiUpper(it->get<std::string>());
  }
  return f;
}

void FaultTable::Add(const std::string& path, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[path].push_back(std::move(fault));
}

void FaultTable::ClearPath(const std::string& path) {
  std::lock_guard lock(mutex_);
  faults_.erase(path);
  // A fault taken at generation 3 and then cleared here, raising the generation to 4, learns from
  // Cleared that it was removed, since 4 > 3.
  path_cleared_at_[path] = ++generation_;
}

void FaultTable::Clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  // Per-path records can go, since all_cleared_at_ is now above every earlier taken_at.
  path_cleared_at_.clear();
  all_cleared_at_ = ++generation_;
}

bool FaultTable::Cleared(const std::string& path, const Fault& fault) {
  std::lock_guard lock(mutex_);
  // The comparison is strict: a fault taken after the last clear carries that same generation and
  // does not count as cleared.
  if (all_cleared_at_ > fault.taken_at) return true;
  auto it = path_cleared_at_.find(path);
  return it != path_cleared_at_.end() && it->second > fault.taken_at;
}

std::optional<Fault> FaultTable::Take(const std::string& path, const std::string& method) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(path);
  if (it == faults_.end()) return std::nullopt;
  auto& list = it->second;
  for (auto f = list.begin(); f != list.end(); ++f) {
    // A fault without a method matches every request; one with a method is skipped for other
    // methods, letting a later fault of the same path answer.
    if (f->method && *f->method != method) continue;
    Fault taken = *f;
    taken.taken_at = generation_;
    // The count goes down on the stored fault, which is removed at zero, and an emptied path
    // leaves the map; the returned copy keeps the count from before. A fault without times is
    // never used up.
    if (f->times && --*f->times <= 0) {
      list.erase(f);
      if (list.empty()) faults_.erase(it);
    }
    return taken;
  }
  return std::nullopt;
}

}  // namespace testbed
