// ReadConfigBlock on the input as a whole installer file, checked against the in-memory
// reader the packer uses; the JSON of a found block then goes to ParseInstallConfig.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/install_config_check.h"
#include "global_config/config_block.h"

namespace {

// One file per process, rewritten for every input and removed at exit.
const std::filesystem::path& InputFile() {
  static const std::filesystem::path path = [] {
    std::string name = (std::filesystem::temp_directory_path() / "fuzz_config_block.XXXXXX").string();
    const int fd = mkstemp(name.data());
    FUZZ_CHECK(fd >= 0, "a temporary file can be made");
    close(fd);
    std::atexit([] { std::filesystem::remove(InputFile()); });
    return std::filesystem::path(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(InputFile(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good(), "the input file can be written");
  }

  const config::BlockRead block = config::ReadConfigBlock(InputFile());
  const auto found = config::FindBlock(bytes);
  FUZZ_CHECK((block.status == config::BlockStatus::Ok) == found.has_value(),
             "the file and in-memory readers agree on whether a block is there");
  if (block.status != config::BlockStatus::Ok) {
    FUZZ_CHECK(block.text.empty(), "a block that is not read gives no text");
    return 0;
  }
  const std::string& json = found->json;
  FUZZ_CHECK(block.text == json.substr(0, json.find('\0')), "the text is the stored JSON up to its first NUL");

  if (!block.text.empty()) {
    // What a packer appends for this text reads back as the same text.
    const std::string packed = std::string(bytes.substr(0, found->offset)) + config::MakeConfigBlock(block.text);
    const auto repacked = config::FindBlock(packed);
    FUZZ_CHECK(repacked && repacked->json == block.text && repacked->offset == found->offset,
               "a repacked block reads back");
  }
  fuzz::CheckInstallConfig(block.text);
  return 0;
}
