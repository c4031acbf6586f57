#pragma once
// One prepared event on its way to the report service.

#include <cstdint>
#include <memory>
#include <string>

#include "report/report_packages.h"  // Record: every value UTF-8, ordered by key
#include "report/uploader.h"

namespace brevox {

struct BrevoxRequest {
  // Chooses the uploader of the configured upload mode and builds the request bytes from
  // the record, trying up to three times; the bytes stay empty when every try fails.
  BrevoxRequest(std::string event_code, Record record);

  // A request without bytes cannot be sent.
  bool valid() const { return !bytes.empty(); }
  // Builds the bytes again from the record (after a failed attempt changed it).
  bool RebuildBytes();

  std::int64_t id = 0;  // row of the event store; 0 until stored
  std::string event_code;
  Record record;
  std::string bytes;
  std::int32_t report_count = 0;  // upload attempts so far
  std::int64_t event_time = 0;    // milliseconds since 1970 UTC
  std::int32_t priority = 0;
  std::shared_ptr<Uploader> uploader;
};

}  // namespace brevox
