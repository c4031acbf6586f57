/*
 * Packs a JSON configuration into an installer binary. Pack validates the text with CheckJson,
 * reads the whole binary and makes sure the path is a regular file. It then cuts off any
 * configuration block that config::FindBlock locates. Body, JSON and the trailer from
 * config::BuildTrailer are written in that order through one AtomicFileWriter, which commits only
 * if every write succeeded, and the output keeps the binary's permission bits.
 */
#include "tools/pack/pack.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/json_read.h"

namespace pack {

namespace fs = std::filesystem;

namespace {

// Reads the whole file; an open failure reports errno's text, and a stream error during the read
// reports a read failure.
bool ReadFile(const fs::path& path, std::string* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    *error = "cannot read " + path.string();
    return false;
  }
  *out = std::move(buffer).str();
  return true;
}

}  // namespace

std::optional<std::string> CheckJson(std::string_view json) {
  if (json.empty()) return "the configuration is empty";
  // The length must fit in 32 bits, the size of the trailer's length field.
  if (json.size() > std::numeric_limits<std::uint32_t>::max()) return "the configuration is larger than 4 GiB";
  if (json.find('\0') != std::string_view::npos) return "the configuration contains a NUL byte";
  const auto doc = platform::ParseJsonOrDiscarded(json);
  if (doc.is_discarded()) return "the configuration is not valid JSON (or nests too deep)";
  if (!doc.is_object()) return "the configuration is not a JSON object";
  return std::nullopt;
}

bool Pack(const PackOptions& options, std::string* error) {
  std::string ignored;
  // error may be null; messages then go to a local string, and only the false result reports the
  // failure.
  if (!error) error = &ignored;
  if (auto problem = CheckJson(options.json)) {
    *error = *problem;
    return false;
  }
  std::string binary;
  if (!ReadFile(options.binary, &binary, error)) return false;
  // stat supplies the mode that the output keeps; a path that is not a regular file is refused
  // even after it could be read.
  struct stat st {};
  if (::stat(options.binary.c_str(), &st) != 0) {
    *error = "cannot stat " + options.binary.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = options.binary.string() + " is not a regular file";
    return false;
  }
  std::string_view body = binary;
  // Only a block FindBlock accepts is dropped, so packing again replaces the old configuration
  // instead of adding a second one.
  if (auto old = config::FindBlock(binary)) body = body.substr(0, old->offset);

  const fs::path output = options.output.empty() ? options.binary : options.output;
  platform::AtomicFileWriter writer(output, st.st_mode & 07777);
  // The chain stops at the first failed write and Commit is then never called, leaving the output
  // untouched with writer.error() holding the cause.
  if (writer.Write(body) && writer.Write(options.json) &&
      writer.Write(config::BuildTrailer(options.json, options.hex_case)) && writer.Commit()) {
    return true;
  }
  *error = writer.error();
  return false;
}

}  // namespace pack
