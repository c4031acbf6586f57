// The IPC envelope as a receiver reads it from a datagram. An accepted envelope written
// back is accepted again with the same fields, and stays within the message limits.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/base/ipc_packet.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto packet = base::DecodeIpcMessage(std::span<const std::uint8_t>(data, size), &error);
  if (!packet) {
    FUZZ_CHECK(!error.empty(), "a refused message has a reason");
    return 0;
  }
  const auto bytes = base::EncodeIpcMessage(*packet);
  FUZZ_CHECK(!bytes.empty() && bytes.back() == 0, "an envelope is written with its NUL");
  const auto again = base::DecodeIpcMessage(bytes, &error);
  FUZZ_CHECK(again.has_value(), "an accepted envelope written back is accepted");
  FUZZ_CHECK(base::PacketToJson(*again) == base::PacketToJson(*packet), "an envelope written back reads the same");
  return 0;
}
