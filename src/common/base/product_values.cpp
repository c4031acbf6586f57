/*
 * Reads and writes single values of the product's machine key, a few of them in both hives. Reads
 * usually try the current user first and fall back to the machine; writes of shared values go to
 * both hives.
 */
#include "common/base/product_values.h"

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"

namespace base {

namespace {
std::string Machine() { return ProductSettings::Get().MachineKey(); }
}  // namespace

std::int64_t ReadClientType() {
  // -1 means missing in the current user's hive, so the machine hive is tried next. -1 comes back
  // when neither has the value.
  std::int64_t value = RegReadInteger(Hive::CurrentUser, Machine(), "ClientType", -1);
  if (value == -1) value = RegReadInteger(Hive::LocalMachine, Machine(), "ClientType", -1);
  return value;
}

bool WriteClientType(std::int64_t client_type) {
  // The machine hive is written first, and the current user's is left alone when that write fails.
  if (!RegWriteInteger(Hive::LocalMachine, Machine(), "ClientType", client_type)) return false;
  return RegWriteInteger(Hive::CurrentUser, Machine(), "ClientType", client_type);
}

bool IsApiDebugMode() {
  // Either hive holding 1 turns debug mode on; any other value does not.
  if (RegReadInteger(Hive::CurrentUser, Machine(), "api_debug_mode", 0) == 1) return true;
  return RegReadInteger(Hive::LocalMachine, Machine(), "api_debug_mode", 0) == 1;
}

std::int64_t ReadBrandCode() {
  // Read from the engine kind's key, not from the machine key.
  return RegReadInteger(Hive::CurrentUser, ProductSettings::Get().KeyOfType(kKindEngine), "BrandCode", 0);
}

std::int64_t ReadAppStoreLaunchTime() {
  return RegReadInteger(Hive::CurrentUser, Machine(), "AppStoreLaunchTime", 0);
}

std::string ReadMainVersion() { return RegReadText(Hive::LocalMachine, Machine(), "Version", kDefaultVersion); }

bool WriteChannelId(std::uint64_t channel_id) {
  return RegWriteInteger(Hive::LocalMachine, Machine(), "ChannelId",
                         static_cast<std::int64_t>(channel_id & 0xFFFFFFFFu));
}

// 2000 when the value is missing.
std::int64_t ReadChannelId() { return RegReadInteger(Hive::LocalMachine, Machine(), "ChannelId", 2000); }

bool WriteInstallSource(std::string_view raw_config) {
  return RegWriteText(Hive::LocalMachine, Machine(), "InstallSource", raw_config);
}

bool WriteSvid(std::string_view device_id) {
  const std::string key = Machine() + "\\Env";
  // Both writes are made even when the first one fails; the result is true only when both succeed.
  const bool machine = RegWriteText(Hive::LocalMachine, key, "svid", device_id);
  const bool user = RegWriteText(Hive::CurrentUser, key, "svid", device_id);
  return machine && user;
}

}  // namespace base
