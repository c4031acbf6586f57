#pragma once
// The uploader of every upload mode but 1. It is not built: every attempt fails, so events
// pile up in the store under its back-off.

#include <cstdint>
#include <string>

#include "report/uploader.h"

namespace brevox {

class HttpUploader : public Uploader {
 public:
  bool upload(const std::string& host, std::uint16_t port, const std::string& request,
              std::string& response) override;
};

}  // namespace brevox
