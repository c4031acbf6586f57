/*
 * Fills a buffer from getrandom, looping over partial reads and retrying on EINTR; any other error
 * or a zero return gives false.
 */
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool FillRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform
