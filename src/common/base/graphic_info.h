#pragma once
// The graphics profile: what the engine's assistant program found about OpenGL on the
// high-performance GPU and what the store's dxdiag parse found about the cards, both kept
// in the registry (HKCU, "Env\GraphicInfo\<program>" of the per-user product key). The
// installer reads those caches, asks the assistant for a fresh probe when its last one
// is more than 15 days old, and runs the engine's OpenGL checker once per machine.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hardware.h"

namespace base {

inline constexpr std::string_view kAssistantName = "VantrelAssistant.exe";
inline constexpr std::string_view kOpenglCheckerName = "opengl_checker.exe";
inline constexpr std::int64_t kOpenglProbeIntervalMs = 1296000000;  // 15 days
inline constexpr int kAssistantSuccess = 1000;
inline constexpr std::int64_t kOpenglDemoUnknown = -10240;

// "NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft" or "UNKNOWN" from vendor and renderer.
std::string VendorClass(std::string_view vendor, std::string_view renderer);

struct GraphicProfile {
  std::string opengl_vendor;
  std::string opengl_renderer;  // "graphics_type"
  std::string opengl_version;
  std::int64_t opengl_major = 0;
  std::int64_t opengl_minor = 0;
  std::string vendor_class;  // "graphics_vendor"
  std::string driver_version;
  std::string driver_publish_date;
  std::string second_vendor;
  std::string second_renderer;
  std::string second_driver_version;
  std::string second_driver_publish_date;
  std::int64_t card_count = 1;  // 2 or more only when the cache says so

  bool Complete() const;
};

// Both registry caches as they are now.
GraphicProfile ReadGraphicCaches();

class GraphicInfoDetector {
 public:
  static GraphicInfoDetector& Get();

  GraphicProfile Profile() const;
  // Probes through the assistant when it exists and its last probe is due, re-reads the
  // cache and wakes the waiters. Runs once per process.
  void Initialize();
  // True once Initialize has finished.
  bool WaitInitialized(std::chrono::milliseconds wait) const;

 private:
  GraphicInfoDetector();
  mutable std::mutex mutex_;
  mutable std::condition_variable initialized_cv_;
  GraphicProfile profile_;
  bool initialized_ = false;
  std::once_flag once_;
};

// The assistant beside the running program, else in the engine's version folder; as a
// path the launch functions take (Windows form inside the prefix).
std::optional<std::string> FindAssistant();
// More than 15 days since the last probe.
bool OpenglProbeDue(std::int64_t last_probe_ms, std::int64_t now_ms);
// Asks the assistant to probe on the high-performance GPU: the GPU preference, then a
// de-elevated run, then an ordinary run when that one did not succeed. The exit code of
// the last run (1000: success).
int RunOpenglProbe(const std::string& assistant);

// "OpenglDemoResult" of the HKLM product key's "Env"; -10240 while unknown, in which case
// the checker is run once per process in the background.
std::int64_t OpenglDemoEnable();
// The checker run itself (background thread).
void RunOpenglChecker();

// 3 NVIDIA, 2 AMD, 1 Intel, 0 other, from the hardware id.
int DisplayAdapterRank(std::string_view hardware_id);
// The display adapters, highest rank first.
std::vector<platform::DisplayAdapter> RankedDisplayAdapters();

}  // namespace base
