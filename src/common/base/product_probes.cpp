/*
 * Values that other processes of the product leave in the machine's product key: the first value
 * found is kept for the process, and "0" stands in while none is there. The disc-type value is
 * also written here by a background check, started on the first read. The bus type of the image
 * folder's drive is worked out once and kept.
 */
#include "common/base/product_probes.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "common/base/background_threads.h"
#include "common/base/drive_checks.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace base {

namespace {

constexpr int kKindImage = 3;

// The value once it is there, kept from then on.
class KeptValue {
 public:
  // name_ is kept as a pointer, so the string it points to must outlive the object; the callers
  // here pass literals.
  explicit KeptValue(const char* name) : name_(name) {}
  std::string Read() {
    std::lock_guard lock(mutex_);
    // A missing value is not kept, so every call reads the registry again until the value appears.
    // After that, later registry changes are not seen.
    if (!kept_) {
      const std::int64_t value = RegReadInteger(Hive::LocalMachine, ProductSettings::Get().MachineKey(), name_, kAbsent);
      if (value == kAbsent) return "0";
      kept_ = std::to_string(value);
    }
    return *kept_;
  }

 private:
  // Passed to RegReadInteger as the default, so a result equal to it means no value was found.
  static constexpr std::int64_t kAbsent = INT64_MIN;
  const char* name_;
  std::mutex mutex_;
  std::optional<std::string> kept_;
};

// Example: "D:\Morlune\Vantrel\Image" gives 'D'. A path with no drive letter gives '\0'.
char ImageDriveLetter() {
  const std::string folder = ProductSettings::Get().VersionFolder(kKindImage);
  return folder.size() >= 2 && folder[1] == ':' ? platform::AsciiUpper(folder[0])
                                                : '\0';
}

int StorageBusNumber(platform::BusType bus) {
  switch (bus) {
    case platform::BusType::Usb: return 7;
    case platform::BusType::Sata: return 11;
    case platform::BusType::Nvme: return 17;
    case platform::BusType::Unknown: break;
  }
  return 0;
}

}  // namespace

std::string SecuritySoftwareType() {
  static KeptValue value("SecuritySoftwareType");
  return value.Read();
}

void UpdateVdiDiscType() {
  DiskInventory inventory;
  // Fills the inventory with the letters of drives on solid-state disks.
  FindBestSsdDrive(inventory, false);
  const auto& ssd = inventory.solid_state_letters;
  const char image = ImageDriveLetter();
  const bool on_ssd = std::any_of(ssd.begin(), ssd.end(), [&](char letter) {
    // Letters are compared in upper case on both sides, so the case of the drive letter does not
    // matter.
    return platform::AsciiUpper(letter) == image;
  });
  RegWriteInteger(Hive::LocalMachine, ProductSettings::Get().MachineKey(), "VDIImageDiscType", on_ssd ? 1 : 0);
}

std::string VdiDiscType() {
  static std::once_flag started;
  // call_once starts the check in one process only once. Calls made before it finishes read "0"
  // and keep reading until the value is written.
  std::call_once(started, [] { StartBackgroundThread("vdi disc type", UpdateVdiDiscType); });
  static KeptValue value("VDIImageDiscType");
  return value.Read();
}

const std::string& VdiDiskBusType() {
  // A function-local static, so the drive lookup runs once even when several threads call at the
  // same time.
  static const std::string text = [] {
    const char letter = ImageDriveLetter();
    const auto drive = letter != '\0' ? platform::FindDrive(letter) : std::nullopt;
    // Example: an NVMe drive gives "17"; no letter, or no drive for it, gives "0".
    return std::to_string(drive ? StorageBusNumber(drive->bus) : 0);
  }();
  return text;
}

}  // namespace base
