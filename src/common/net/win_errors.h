#pragma once
// The Win32 error codes the WinHTTP-shaped client reports, and how a libcurl result maps
// onto them.

#include <cstdint>

#include <curl/curl.h>

namespace net {

inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorFileTooLarge = 223;
inline constexpr std::uint32_t kWinHttpTimeout = 12002;
inline constexpr std::uint32_t kWinHttpInternalError = 12004;
inline constexpr std::uint32_t kWinHttpInvalidUrl = 12005;
inline constexpr std::uint32_t kWinHttpUnrecognizedScheme = 12006;
inline constexpr std::uint32_t kWinHttpNameNotResolved = 12007;
inline constexpr std::uint32_t kWinHttpOperationCancelled = 12017;
inline constexpr std::uint32_t kWinHttpCannotConnect = 12029;
inline constexpr std::uint32_t kWinHttpConnectionError = 12030;
inline constexpr std::uint32_t kWinHttpInvalidServerResponse = 12152;
inline constexpr std::uint32_t kWinHttpRedirectFailed = 12156;
inline constexpr std::uint32_t kWinHttpSecureFailure = 12175;

std::uint32_t Win32ErrorOf(CURLcode code);

// True for results where the request never reached the server: the point where the
// client falls back to the system proxy.
bool IsSendFailure(CURLcode code, bool connected);

}  // namespace net
