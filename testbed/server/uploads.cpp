#include "testbed/server/uploads.h"

#include <fstream>
#include <system_error>

#include "testbed/server/request_log.h"

namespace testbed {

void UploadStore::Add(Upload upload) {
  std::lock_guard lock(mutex_);
  // The number is taken and advanced under the lock, so two concurrent uploads never share a
  // folder; the first upload goes to upload-0.
  std::filesystem::path folder = dir_ / ("upload-" + std::to_string(next_number_++));
  std::error_code ec;
  // The error is not checked here; if the folder cannot be made, each part's write fails below and
  // its saved_as stays empty.
  std::filesystem::create_directories(folder, ec);
  for (size_t i = 0; i < upload.parts.size(); ++i) {
    auto& part = upload.parts[i];
    // Part names and file names come from the client: never used as paths.
    std::filesystem::path file = folder / ("part-" + std::to_string(i));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(part.content.data(), static_cast<std::streamsize>(part.content.size()));
    out.close();
    // Checked after close so a failure while flushing also leaves saved_as empty, as the header
    // promises.
    if (out) part.saved_as = file;
  }
  uploads_.push_back(std::move(upload));
}

void UploadStore::Clear() {
  std::lock_guard lock(mutex_);
  uploads_.clear();
}

nlohmann::json UploadStore::ToJson() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& upload : uploads_) {
    nlohmann::json parts = nlohmann::json::array();
    for (const auto& part : upload.parts) {
      nlohmann::json p = {
          {"name", part.name},
          {"filename", part.filename},
          {"content_type", part.content_type},
          {"size", part.content.size()},
          {"saved_as", part.saved_as.string()},
      };
      // Text that is valid UTF-8 goes into the JSON as it is; anything else is sent as Base64 with
      // content_base64 set, so the reader knows to decode it.
      if (IsValidUtf8(part.content)) {
        p["content"] = part.content;
      } else {
        p["content"] = Base64Encode(part.content);
        p["content_base64"] = true;
      }
      parts.push_back(std::move(p));
    }
    out.push_back({{"path", upload.path}, {"query", upload.query}, {"parts", std::move(parts)}});
  }
  return out;
}

}  // namespace testbed
