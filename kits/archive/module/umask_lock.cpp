/*
 * Holds the one process-wide mutex, made on first use and shared by every caller.
 */
#include "kits/archive/module/umask_lock.h"

namespace vantrel_archive {

std::mutex& UmaskMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace vantrel_archive
