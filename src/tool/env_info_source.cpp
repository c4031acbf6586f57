/*
 * Holds the process-wide EnvInfoSource behind a mutex, creating the default source lazily on the
 * first request.
 */
#include "tool/env_info_source.h"

#include <mutex>
#include <utility>

namespace tool {

namespace {
std::mutex g_mutex;
std::shared_ptr<EnvInfoSource> g_source;
}  // namespace

std::shared_ptr<EnvInfoSource> CurrentEnvInfoSource() {
  std::lock_guard lock(g_mutex);
  if (!g_source) g_source = std::make_shared<DefaultEnvInfoSource>();
  return g_source;
}

void SetEnvInfoSource(std::shared_ptr<EnvInfoSource> source) {
  std::lock_guard lock(g_mutex);
  // Setting null makes the next CurrentEnvInfoSource call create a new default.
  g_source = std::move(source);
}

}  // namespace tool
