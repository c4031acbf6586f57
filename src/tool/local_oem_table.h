#pragma once
// The task's table of kept component lists and its OEM mark, on "OTable.db" and the
// "OemCounter" value. Each call opens the file afresh; an unusable file finds and keeps
// nothing, and the install goes on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/data/oem_table.h"
#include "task/component.h"
#include "task/task_seams.h"

namespace tool {

class LocalOemTable : public task::OemTable {
 public:
  // "OTable.db" in the per-user "db" folder.
  LocalOemTable() = default;
  // Another file (a Windows path).
  explicit LocalOemTable(std::string path) : path_(std::move(path)) {}

  // A kept list is read like a backend answer: one that fails those checks (a name that
  // is no plain file name, a member missing) is none.
  std::optional<task::ClientUpdateInfo> GetClientUpdateInfo(std::uint64_t channel_id) override;
  void SetClientUpdateInfo(std::uint64_t channel_id, const task::ClientUpdateInfo& info) override;
  void DeleteClientUpdateInfo(std::uint64_t channel_id) override;
  // Only the first mark of this table acts (the task's one table: once per run).
  void MarkOem(std::string_view name) override { marker_.MarkOem(name); }

 private:
  std::string path_;
  oem::OemMarker marker_;
};

}  // namespace tool
