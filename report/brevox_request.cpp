/*
 * Builds one request's bytes from its record, retrying up to three times. The uploader is picked
 * from the upload mode configured when the request is constructed.
 */
#include "report/brevox_request.h"

#include "report/brevox_client.h"
#include "report/transport_mgr.h"

namespace brevox {

namespace {
constexpr int kBuildAttempts = 3;
}  // namespace

BrevoxRequest::BrevoxRequest(std::string code, Record fields)
    : event_code(std::move(code)), record(std::move(fields)),
      uploader(MakeUploader(BrevoxClient::config().upload_mode)) {
  RebuildBytes();
}

bool BrevoxRequest::RebuildBytes() {
  bytes.clear();
  for (int attempt = 0; attempt < kBuildAttempts && bytes.empty(); ++attempt) bytes = BuildRequestBytes(record);
  return !bytes.empty();
}

}  // namespace brevox
