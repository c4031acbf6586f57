#pragma once
// libarchive's disk writer reads the process umask by setting it to 0 and back, when it
// is created and again for every entry. Two extractions doing that at once can leave the
// process at umask 0 for good, and a file or folder created by another thread in that
// moment gets its mode through umask 0. Those calls, and every creation of the parallel
// extraction (which may run beside a libarchive one), hold this lock.
//
// A child started by another thread in that moment still starts at umask 0. The archives
// the installer gets take the parallel path, which never changes the umask, so only
// archives of other shapes have that moment at all.

#include <mutex>

namespace vantrel_archive {

std::mutex& UmaskMutex();

}  // namespace vantrel_archive
