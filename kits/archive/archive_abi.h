#pragma once
/* The C interface of the archive-library module. The installer writes the module to disk
 * and loads it with dlopen, so everything that crosses this line is plain C: no
 * exceptions, no C++ types, no memory owned by the other side. Errors come back as a code
 * plus a text written into the caller's buffer (always NUL-terminated, cut to fit). */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever an entry point changes its signature or meaning. */
#define VANTREL_ARCHIVE_ABI_VERSION 1

enum vantrel_archive_code {
  VANTREL_ARCHIVE_OK = 0,
  VANTREL_ARCHIVE_INVALID_ARGUMENT = 1, /* null pointer, empty path, bad name inside */
  VANTREL_ARCHIVE_OPEN_FAILED = 2,      /* the archive file cannot be opened or read */
  VANTREL_ARCHIVE_BAD_FORMAT = 3,       /* not a 7z archive, or its headers are damaged */
  VANTREL_ARCHIVE_DATA_ERROR = 4,       /* damaged or truncated data, checksum mismatch */
  VANTREL_ARCHIVE_UNSAFE_ENTRY = 5,     /* an entry would land outside the folder */
  VANTREL_ARCHIVE_WRITE_FAILED = 6,     /* a file or folder could not be written */
  VANTREL_ARCHIVE_SOURCE_FAILED = 7,    /* a file to compress cannot be read */
  VANTREL_ARCHIVE_INTERNAL_ERROR = 8    /* out of memory or an unexpected failure */
};

/* One file to put into a new archive: where it is on disk and its name inside. */
struct vantrel_archive_item {
  const char* source_path;
  const char* name_in_archive; /* relative, '/'-separated, UTF-8 */
};

/* VANTREL_ARCHIVE_ABI_VERSION of the module. */
typedef int (*vantrel_archive_abi_version_fn)(void);

/* A readable version text, e.g. "vantrel-archive 1.0.0 (libarchive 3.6.2)". Returns the
 * length of the full text (like snprintf). */
typedef int (*vantrel_archive_version_fn)(char* buffer, size_t buffer_size);

/* Extracts every entry of a 7z archive into folder (created when missing). Entries that
 * would land outside the folder are refused and make the whole call fail. */
typedef int (*vantrel_archive_extract_fn)(const char* archive_path, const char* folder,
                                         char* message, size_t message_size);

/* Creates a 7z archive at archive_path (replacing it) from the given files. The archive
 * appears only when it is complete. */
typedef int (*vantrel_archive_compress_fn)(const struct vantrel_archive_item* items,
                                          size_t item_count, const char* archive_path,
                                          char* message, size_t message_size);

#define VANTREL_ARCHIVE_SYMBOL_ABI_VERSION "vantrel_archive_abi_version"
#define VANTREL_ARCHIVE_SYMBOL_VERSION "vantrel_archive_version"
#define VANTREL_ARCHIVE_SYMBOL_EXTRACT "vantrel_archive_extract"
#define VANTREL_ARCHIVE_SYMBOL_COMPRESS "vantrel_archive_compress"

#ifdef __cplusplus
}
#endif
