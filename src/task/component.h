#pragma once
// The records of the component manifest: what the backend says makes up the product on
// this machine. Shared by the manifest request, the cache of answers and the install task.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace task {

// Kind of an archive. The same index selects the row of the product-kind table.
enum class ComponentType : int {
  kOther = 0,
  kStore = 1,
  kEngine = 2,               // virtualization engine
  kAndroid = 3,              // Android subsystem
  kChatMiniProgram = 4,      // chat mini-program runtime
  kCloudGame = 5,
  kMessengerMiniProgram = 6,
};

// One element of "components". The archive file is name + ".7z".
struct Component {
  std::uint64_t size = 0;  // archive size in bytes
  ComponentType type = ComponentType::kOther;
  std::string name;
  std::string url;
  std::string md5;  // hexadecimal, compared without regard to case
  std::string version;

  bool operator==(const Component&) const = default;
};

// The manifest held by the task: engine version, optional experiment id, the archives.
struct ClientUpdateInfo {
  std::string version;
  std::optional<std::string> exp_id;
  std::vector<Component> components;

  bool operator==(const ClientUpdateInfo&) const = default;
};

}  // namespace task
