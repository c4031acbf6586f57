// The download engine's index file, read back from disk on resume. An accepted record
// steers where downloaded bytes are written, so it must survive its own serialisation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "veraz/index_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const veraz::ParsedIndex parsed = veraz::ParseIndex(bytes);
  if (parsed.result != veraz::SUCCESSED) {
    FUZZ_CHECK(parsed.record == veraz::IndexRecord{}, "a refused index leaves no record behind");
    return 0;
  }
  FUZZ_CHECK(parsed.error.empty(), "an accepted index carries no error");

  const std::string written = veraz::SerializeIndex(parsed.record);
  const veraz::ParsedIndex again = veraz::ParseIndex(written);
  FUZZ_CHECK(again.result == veraz::SUCCESSED, "a serialised record parses again");
  FUZZ_CHECK(again.record == parsed.record, "a serialised record parses to an equal record");
  FUZZ_CHECK(veraz::SerializeIndex(again.record) == written, "serialising is stable");
  return 0;
}
