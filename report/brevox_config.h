#pragma once
// The configuration the report client is started with.

#include <cstdint>
#include <string>

namespace brevox {

struct BrevoxConfig {
  std::string app_key;               // also names the client's configuration files and store
  std::int32_t upload_mode = 1;      // 1: TCP uploader; anything else: HTTP uploader
  std::string reserved1;             // never read
  std::string reserved2;             // never read
  std::string reserved3;             // never read
  bool debug = false;                // debug mode: debug key and the client's own log
  std::string db_path;               // folder of the event store (UTF-8)
  std::int32_t use_storage = 1;      // non-zero: keep events in the store
  std::int32_t stop_wait_ms = 1000;  // how long stopping waits for the transport
};

}  // namespace brevox
