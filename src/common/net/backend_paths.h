#pragma once
// The fixed endpoint paths of the backend and the business id every JSON post carries.

#include <string_view>

namespace net {

inline constexpr std::string_view kClientUpdatePath = "/v3/pczon_client_update";
inline constexpr std::string_view kDownloaderPolicyPath = "/pc_zon/pczon_get_downloader_policy";
inline constexpr std::string_view kRecallPath = "/pczonopen/pczon_recall";
inline constexpr std::string_view kAppDetailPath = "/pc_zon_client/pczon_get_app_detail";
// Formatted with the remote path of the uploaded archive.
inline constexpr std::string_view kUploadLogPathFormat = "/upload/callback_log?remote_path={}";

inline constexpr std::string_view kBusinessId = "pc_zon";

}  // namespace net
