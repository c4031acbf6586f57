/*
 * Sends transport log lines to the SDK log when that is enabled, and to one replaceable
 * process-wide sink. The sink sits in a function-local static holder behind a mutex and is kept as
 * a shared_ptr, so TransportLog copies it under the lock and calls it after the lock is released.
 */
#include "report/transport_log.h"

#include <memory>
#include <mutex>
#include <string>

namespace brevox {
namespace {

struct SinkHolder {
  std::mutex mutex;
  std::shared_ptr<const TransportLogSink> sink;
};

SinkHolder& Holder() {
  static SinkHolder holder;
  return holder;
}

// "brevox::RequestStorage::Init" out of "bool brevox::RequestStorage::Init(const ...)":
// the bare name, as a function's own name reads in the log.
std::string BareFunctionName(std::string_view signature) {
  // Cuts the parameter list, then any return type, then every scope: "bool
  // brevox::RequestStorage::Init(const ...)" ends up as "Init".
  const auto open = signature.find('(');
  if (open != std::string_view::npos) signature = signature.substr(0, open);
  const auto space = signature.rfind(' ');
  if (space != std::string_view::npos) signature = signature.substr(space + 1);
  const auto scope = signature.rfind("::");
  if (scope != std::string_view::npos) signature = signature.substr(scope + 2);
  return std::string(signature);
}

}  // namespace

void TransportLog(std::string_view line, int level, std::source_location where) {
  if (SdkLogEnabled()) {
    SdkLog(level, where.file_name(), BareFunctionName(where.function_name()).c_str(),
           static_cast<int>(where.line()), std::string(line));
  }
  std::shared_ptr<const TransportLogSink> sink;
  {
    std::lock_guard lock(Holder().mutex);
    sink = Holder().sink;
  }
  // A sink that was set to an empty function is still held, but it is not called.
  if (sink && *sink) (*sink)(line);
}

void SetTransportLogSink(TransportLogSink sink) {
  auto shared = std::make_shared<const TransportLogSink>(std::move(sink));
  std::lock_guard lock(Holder().mutex);
  Holder().sink = std::move(shared);
}

}  // namespace brevox
