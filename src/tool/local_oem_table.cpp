/*
 * Stores each channel's component list in an oem::OemTable that is opened anew from path_ on every
 * call. A list is saved as ClientUpdateDataJson and read back through ReadClientUpdateData, so it
 * passes the same checks as a fresh one. Failures are only logged.
 */
#include "tool/local_oem_table.h"

#include "common/base/log.h"
#include "tool/client_update_request.h"

namespace tool {

namespace {

// An empty path_, as left by the default constructor, takes oem::OemTable's default construction;
// any other path opens that file.
oem::OemTable Open(const std::string& path) { return path.empty() ? oem::OemTable() : oem::OemTable(path); }

}  // namespace

std::optional<task::ClientUpdateInfo> LocalOemTable::GetClientUpdateInfo(std::uint64_t channel_id) {
  const auto stored = Open(path_).GetClientUpdateInfo(channel_id);
  if (!stored) return std::nullopt;
  std::string error;
  auto list = ReadClientUpdateData(*stored, &error);
  // The reader can fail without filling `error`, so the log then says "no components".
  if (!list) LOG("kept component list of channel {} unusable: {}", channel_id, error.empty() ? "no components" : error);
  return list;
}

void LocalOemTable::SetClientUpdateInfo(std::uint64_t channel_id, const task::ClientUpdateInfo& info) {
  if (!Open(path_).SetClientUpdateInfo(channel_id, ClientUpdateDataJson(info))) {
    LOG("component list of channel {} not kept: local table unavailable", channel_id);
  }
}

void LocalOemTable::DeleteClientUpdateInfo(std::uint64_t channel_id) { Open(path_).DeleteClientUpdateInfo(channel_id); }

}  // namespace tool
