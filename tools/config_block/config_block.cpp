/*
 * Reads and writes a configuration block appended to an executable: JSON text followed by a
 * 40-byte trailer holding a magic, the JSON length and its MD5 in hex. FindBlock checks a file's
 * last 40 bytes and returns the stored JSON and where it starts. Pack checks the new JSON with
 * CheckJson, reads the binary, cuts off any block FindBlock recognises, then writes body, JSON and
 * a BuildTrailer trailer to a temporary file it renames over the output. Every failure path of
 * Pack fills *error and returns false.
 */
#include "tools/config_block/config_block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace config_block {
namespace fs = std::filesystem;

namespace {

// Little-endian: the loop runs from byte at+3 down to at, so at+3 ends in the top bits; bytes 2C
// 01 00 00 give 300. The caller must ensure at+4 is within bytes.
std::uint32_t ReadU32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// ASCII-only lowering, independent of the locale, enough for hex digits.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads errno at call time, so it must run before any other call that can change errno.
std::string ErrnoText(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Slurps the whole file; only bad() counts as a read error, since reaching end of file sets
// failbit and eofbit.
bool ReadFile(const fs::path& path, std::string* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = ErrnoText("cannot open", path);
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

// Loops because write may write fewer bytes than asked; EINTR retries the same write, any other
// error stops with errno left for the caller.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// MD5 yields 16 bytes, so the result has 32 hex digits, each byte written high nibble first (0x3A
// gives "3a").
std::string Md5Hex(std::string_view data, HexCase hex_case) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
  const char* digits = hex_case == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0x0F];
  }
  return out;
}

// Layout is 2 + 4 + 32 + 2 = 40 bytes, matching kTrailerSize. The magic goes low byte first, so
// 0x0EF4 is written F4 0E; a 300-byte JSON writes its length as 2C 01 00 00.
std::string BuildTrailer(std::string_view json, HexCase hex_case) {
  const auto n = static_cast<std::uint32_t>(json.size());
  std::string out;
  out += static_cast<char>(kMagic & 0xFF);
  out += static_cast<char>(kMagic >> 8);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += Md5Hex(json, hex_case);
  out.append(2, '\0');
  return out;
}

// The trailer is the last kTrailerSize bytes, and the JSON sits directly before it.
std::optional<FoundBlock> FindBlock(std::string_view file) {
  if (file.size() < kTrailerSize) return std::nullopt;
  const std::size_t trailer = file.size() - kTrailerSize;
  const auto magic = static_cast<std::uint16_t>(static_cast<unsigned char>(file[trailer]) |
                                                (static_cast<unsigned char>(file[trailer + 1]) << 8));
  if (magic != kMagic) return std::nullopt;
  const std::uint32_t n = ReadU32(file, trailer + 2);
  // A length above `trailer` would put the JSON's start before the file's start.
  if (n == 0 || n > trailer) return std::nullopt;
  // The 32 digits plus the 2 NUL bytes; cutting at the first NUL means a digest written shorter
  // than 32 digits fails the size check below.
  std::string_view digest = file.substr(trailer + 6, 34);
  digest = digest.substr(0, digest.find('\0'));
  const std::string_view json = file.substr(trailer - n, n);
  // The expected digest is lowercase and the stored one is lowered char by char, so digests
  // written with either HexCase are accepted.
  const std::string expected = Md5Hex(json);
  if (digest.size() != expected.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i)
    if (Lower(digest[i]) != expected[i]) return std::nullopt;
  return FoundBlock{trailer - n, std::string(json)};
}

// The 32-bit limit guards the length field, which BuildTrailer fills by casting the size to
// uint32_t.
std::optional<std::string> CheckJson(std::string_view json) {
  if (json.empty()) return "the configuration is empty";
  if (json.size() > std::numeric_limits<std::uint32_t>::max()) return "the configuration is larger than 4 GiB";
  if (json.find('\0') != std::string_view::npos) return "the configuration contains a NUL byte";
  // With exceptions off, a parse error gives a discarded value rather than throwing.
  const auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return "the configuration is not valid JSON";
  if (!doc.is_object()) return "the configuration is not a JSON object";
  return std::nullopt;
}

bool Pack(const PackOptions& options, std::string* error) {
  std::string ignored;
  // A null error pointer is allowed; messages then go to a local string.
  if (!error) error = &ignored;
  if (auto problem = CheckJson(options.json)) {
    *error = *problem;
    return false;
  }
  std::string binary;
  if (!ReadFile(options.binary, &binary, error)) return false;
  // The mode from stat is reapplied to the new file below.
  struct stat st {};
  if (::stat(options.binary.c_str(), &st) != 0) {
    *error = ErrnoText("cannot stat", options.binary);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = options.binary.string() + " is not a regular file";
    return false;
  }
  std::string_view body = binary;
  // Stripping a recognised old block makes repacking replace the configuration rather than stack a
  // second one; a file without a valid trailer is kept whole.
  if (auto old = FindBlock(binary)) body = body.substr(0, old->offset);

  const fs::path output = options.output.empty() ? options.binary : options.output;
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  // The temporary file sits in the output's own folder so the final rename stays within one
  // filesystem; the leading dot and mkstemp's XXXXXX suffix give a hidden, unique name.
  std::string tmpl = (folder / ("." + output.filename().string() + ".pack-XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    *error = ErrnoText("cannot create a temporary file in", folder);
    return false;
  }
  const fs::path temp = tmpl;
  const bool written = WriteAll(fd, body) && WriteAll(fd, options.json) &&
                       WriteAll(fd, BuildTrailer(options.json, options.hex_case)) &&
                       ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
  // Saved because close can overwrite errno; when the writes failed, the saved value restores the
  // write error, otherwise errno comes from close.
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    errno = written ? errno : saved;
    *error = ErrnoText("cannot write", temp);
    ::unlink(temp.c_str());
    return false;
  }
  // Only on this rename does the output change; until then a failure just removes the temporary
  // file.
  if (::rename(temp.c_str(), output.c_str()) != 0) {
    *error = ErrnoText("cannot replace", output);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace config_block
