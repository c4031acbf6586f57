/*
 * Keeps one process-wide provider of base parameters behind a mutex and applies it to each
 * installer event before the event goes to the report singleton; the provider can be replaced at
 * any time.
 */
#include "impl/installer_events.h"

#include <mutex>

namespace impl {
namespace {

std::mutex& ProviderMutex() {
  static std::mutex mutex;
  return mutex;
}

BaseParamsProvider& Provider() {
  static BaseParamsProvider provider;
  return provider;
}

}  // namespace

void SetInstallerBaseParamsProvider(BaseParamsProvider provider) {
  std::lock_guard lock(ProviderMutex());
  Provider() = std::move(provider);
}

void AddInstallerBaseParams(EventParams& params) {
  BaseParamsProvider provider;
  {
    std::lock_guard lock(ProviderMutex());
    // The provider is copied under the lock and called outside it. A provider that itself replaces
    // the provider therefore cannot deadlock, and a concurrent replacement does not affect the
    // copy being run.
    provider = Provider();
  }
  if (provider) provider(params);
}

void ReportInstallerEvent(const std::string& event_code, EventParams params) {
  AddInstallerBaseParams(params);
  vantrel_report::Reporter::Instance().Report(event_code, params);
}

}  // namespace impl
