#pragma once
// The client information "env_info" sent with the component request: hardware and system
// facts, the product's registered state and the analytics identity.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tool {

struct ClientInfo {
  std::int64_t client_type = -1;
  std::int64_t oem_type = 0;
  std::int64_t cpu_core_number = 0;
  std::int64_t physical_memory = 0;  // GB
  std::int64_t is_auto_pre_download = 1;
  std::int64_t is_open_market = 0;
  std::int64_t vt_state = -1;
  std::int64_t hyperv_state = 0;
  std::string kivo_version;
  std::string vantrel_version;
  std::string architecture;
  std::string cpu_vendor;
  std::string cpu_model;
  std::string graphics_model;
  std::string graphics_vendor;
  std::string guid;
  std::string image_version;
  std::string locale;
  std::string login_openid;
  std::string login_type;
  std::string main_version;
  std::string media_channel;
  std::string dovra;
  std::string region;
  std::string system_version;
  std::uint64_t max_disk_size = 0;
  std::uint64_t zon_install_time = 0;
  std::uint64_t zon_open_time = 0;
};

// The JSON object; keys come out in alphabetical order when dumped.
nlohmann::json ToJson(const ClientInfo& info);

// Hardware and identity values are computed once per process; registry and
// configuration values are read on every call.
ClientInfo BuildClientInfo();

}  // namespace tool
