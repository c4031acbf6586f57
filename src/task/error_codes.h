#pragma once
// Values of the run result (GlobalConfig::error_code), which is also the exit code.

namespace task {

inline constexpr int kErrorNone = 0;
inline constexpr int kErrorRequest = 1;            // component request failed (sub-codes: HTTP, transport)
inline constexpr int kErrorDownload = 2;           // download failed
inline constexpr int kErrorSetup = 3;              // a setup returned a failure
inline constexpr int kErrorRegistry = 4;           // pre- or post-registry write failed
inline constexpr int kErrorResponse = 6;           // component list unusable
inline constexpr int kErrorMd5 = 7;                // archive MD5 differs from the list
inline constexpr int kErrorUnzipTool = 8;          // archive library could not be written
inline constexpr int kErrorFileLanding = 9;        // an expected file did not appear
inline constexpr int kErrorAnotherInstaller = 101; // another installer process is running
inline constexpr int kErrorCancelled = 102;        // stopped by the user
inline constexpr int kErrorTaskTimeout = 103;      // task did not end within 3 s of a stop
inline constexpr int kErrorSerialize = 104;        // request body could not be serialised
// A stage failed without recording why (a cache miss on an install-only run, a failed
// repair). Keeps a failed run from exiting with 0.
inline constexpr int kErrorStageFailed = 105;

}  // namespace task
