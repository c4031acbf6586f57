// The exported entry points. Each one runs with a UTF-8 character type on its own thread,
// catches everything (nothing may unwind into the loader) and copies its text into the
// caller's buffer.

#include <archive.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "kits/archive/archive_abi.h"
#include "kits/archive/module/compress.h"
#include "kits/archive/module/extract.h"
#include "kits/archive/module/utf8_locale.h"

// Exported with C linkage and default visibility, so the loader finds these names unmangled even
// when the build hides symbols by default.
#define VANTREL_ARCHIVE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kModuleVersion = "1.0.0";

// Copies at most message_size - 1 bytes and always ends the text with '\0'. For example, the
// 11-character text "out of room" in a 5-byte buffer becomes "out " plus '\0'. A null buffer or a
// zero size skips the copy, and the code is returned either way.
int Deliver(const vantrel_archive::Outcome& outcome, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) {
    size_t length = outcome.message.size() < message_size - 1 ? outcome.message.size()
                                                              : message_size - 1;
    std::memcpy(message, outcome.message.data(), length);
    message[length] = '\0';
  }
  return outcome.code;
}

template <typename Operation>
vantrel_archive::Outcome Guarded(Operation operation) {
  try {
    // The locale is set up inside the try, so a failure to set it up is reported like any other,
    // and it lasts only for the operation's call.
    vantrel_archive::ScopedUtf8Locale locale;
    return operation();
  } catch (const std::bad_alloc&) {
    return vantrel_archive::Fail(VANTREL_ARCHIVE_INTERNAL_ERROR, "out of memory");
  } catch (const std::exception& e) {
    return vantrel_archive::Fail(VANTREL_ARCHIVE_INTERNAL_ERROR, e.what());
  } catch (...) {
    return vantrel_archive::Fail(VANTREL_ARCHIVE_INTERNAL_ERROR, "unexpected failure");
  }
}

}  // namespace

VANTREL_ARCHIVE_EXPORT int vantrel_archive_abi_version(void) {
  return VANTREL_ARCHIVE_ABI_VERSION;
}

VANTREL_ARCHIVE_EXPORT int vantrel_archive_version(char* buffer, size_t buffer_size) {
  // With a null buffer the size passed is 0, so nothing is written and snprintf still returns the
  // full length. A caller can allocate that many bytes plus one and call again.
  return std::snprintf(buffer, buffer == nullptr ? 0 : buffer_size, "vantrel-archive %s (%s)",
                       kModuleVersion, archive_version_string());
}

VANTREL_ARCHIVE_EXPORT int vantrel_archive_extract(const char* archive_path,
                                                   const char* folder, char* message,
                                                   size_t message_size) {
  return Deliver(Guarded([&] { return vantrel_archive::ExtractArchive(archive_path, folder); }),
                 message, message_size);
}

VANTREL_ARCHIVE_EXPORT int vantrel_archive_compress(const vantrel_archive_item* items,
                                                    size_t item_count,
                                                    const char* archive_path, char* message,
                                                    size_t message_size) {
  return Deliver(Guarded([&] {
                   return vantrel_archive::CompressArchive(items, item_count, archive_path);
                 }),
                 message, message_size);
}

// The signatures above must stay those the loader resolves.
[[maybe_unused]] constexpr vantrel_archive_abi_version_fn kAbiVersionType =
    &vantrel_archive_abi_version;
// These fail to compile if an exported signature drifts from its pointer type.
[[maybe_unused]] constexpr vantrel_archive_version_fn kVersionType = &vantrel_archive_version;
[[maybe_unused]] constexpr vantrel_archive_extract_fn kExtractType = &vantrel_archive_extract;
[[maybe_unused]] constexpr vantrel_archive_compress_fn kCompressType = &vantrel_archive_compress;
