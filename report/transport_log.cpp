#include "report/transport_log.h"

#include <memory>
#include <mutex>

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

}  // namespace

void TransportLog(std::string_view line) {
  std::shared_ptr<const TransportLogSink> sink;
  {
    std::lock_guard lock(Holder().mutex);
    sink = Holder().sink;
  }
  if (sink && *sink) (*sink)(line);
}

void SetTransportLogSink(TransportLogSink sink) {
  auto shared = std::make_shared<const TransportLogSink>(std::move(sink));
  std::lock_guard lock(Holder().mutex);
  Holder().sink = std::move(shared);
}

}  // namespace brevox
