#pragma once
// Builds 7z archives and raw LZMA2 streams byte by byte, so tests control every field the
// header reader and the LZMA2 splitter look at, including the ones real packers never get
// wrong.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kits/archive/module/sevenzip_ids.h"

namespace archive_units {

namespace id = vantrel_archive::sevenzip::id;

// The dictionary size an LZMA2 property byte stands for (properties up to 39).
uint32_t DictionaryFor(uint8_t property);

// data as a raw LZMA2 stream from liblzma. With block_size > 0 every block_size bytes are
// encoded on their own and the pieces joined, each piece's end marker dropped but the last
// one's, as multi-threaded packers do.
std::string EncodeLzma2(std::string_view data, size_t block_size = 0, uint8_t dictionary_property = 8);

// The 7z header encodings: variable-length numbers, little-endian fixed sizes, bit vectors.
class HeaderBytes {
 public:
  HeaderBytes& Byte(uint8_t value);
  HeaderBytes& Number(uint64_t value);
  HeaderBytes& Uint32(uint32_t value);
  HeaderBytes& Uint64(uint64_t value);
  HeaderBytes& Bits(const std::vector<bool>& bits);
  HeaderBytes& Append(std::string_view bytes);
  // A property of the files info: id, size, then the bytes.
  HeaderBytes& Property(uint8_t property, std::string_view bytes);
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

// A UTF-8 name as the files info keeps it: UTF-16LE with a closing zero unit.
std::string Utf16Name(std::string_view utf8);

// 100 ns units since 1601, the archive's time stamps.
uint64_t FileTimeOf(int64_t unix_seconds, long nanoseconds);

// The attribute value with unix mode bits, as packers on unix write it.
uint32_t UnixAttributes(uint32_t mode);

struct PackedFile {
  std::string name;  // UTF-8
  std::string data;  // empty: an empty file (no stream)
  bool folder = false;
  bool anti = false;
  std::optional<uint32_t> attributes;  // default: by kind, 0644 or 0755 in the unix bits
  std::optional<uint64_t> mtime;       // FileTimeOf units
};

enum class HeaderForm { kPlain, kLzma2 };

struct ArchivePlan {
  std::vector<PackedFile> files;
  size_t block_size = 0;  // see EncodeLzma2
  uint8_t dictionary_property = 8;
  std::vector<uint8_t> method = {0x21};  // the folder's coder
  HeaderForm header = HeaderForm::kPlain;
  bool write_attributes = true;
  // Damage, each to one field.
  int64_t first_size_delta = 0;  // added to the first substream size written
  int64_t pack_size_delta = 0;   // added to the packed size written
  bool bad_header_crc = false;
  bool bad_start_crc = false;
};

struct Built7z {
  std::string bytes;
  uint64_t pack_offset = 0;  // of the files' packed stream, in the file
  uint64_t pack_size = 0;
  uint64_t unpack_size = 0;
  uint64_t header_offset = 0;  // of the header the start header points at
  std::string packed;          // the files' packed stream
};

Built7z Write7z(const ArchivePlan& plan);

// The signature header with correct checksums, then packed, then header. An empty header
// makes an empty archive.
std::string Assemble(std::string_view packed, std::string_view header);
// The same with the header packed with LZMA2, behind an encoded header whose coder declares
// dictionary_property (the encoder itself keeps to 1 MiB at most).
std::string AssembleEncoded(std::string_view packed, std::string_view header, uint8_t dictionary_property = 8);

// A file written for one test and open for reading; closed when it goes.
class OpenFile {
 public:
  OpenFile(const std::filesystem::path& path, std::string_view bytes);
  explicit OpenFile(const std::filesystem::path& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace archive_units
