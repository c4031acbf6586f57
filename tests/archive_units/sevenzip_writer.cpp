/*
 * Builds 7z archive images in memory for tests. Write7z joins the data of the files that have a
 * stream into one buffer and packs it as one LZMA2 folder with EncodeLzma2. It then writes the
 * header through HeaderBytes, and Assemble puts the 32-byte start header in front with the offsets
 * and checksums that locate that header. With HeaderForm::kLzma2, EncodeHeader packs the header
 * itself after the files' packed data and places a small encoded header last. The plan's delta and
 * bad_* fields each skew one written size or checksum. OpenFile writes or opens a file and keeps
 * its descriptor and size for the test.
 */
#include "sevenzip_writer.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tests/support/files.h"

namespace archive_units {

namespace {

using namespace id;

// zlib's CRC-32 from a zero start, used for the start header, the next header and every stream
// checksum.
uint32_t Crc(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Overwrites existing bytes, so out must already reach at + bytes; Assemble sizes it to 32 first.
// Example: value 0x1234, bytes 4 gives 34 12 00 00.
void PutLe(std::string& out, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Only non-folder, non-anti files with data add bytes to the packed stream; every other file is an
// empty stream in the files info, and both loops in Write7z use this same test so their orders
// agree.
bool HasStream(const PackedFile& file) { return !file.folder && !file.anti && !file.data.empty(); }

// A folder of one coder with one property byte, as packers write LZMA2.
void WriteFolder(HeaderBytes& h, const std::vector<uint8_t>& method, uint8_t property) {
  h.Number(1);
  // Low bits give the method id length and 0x20 says properties follow; with {0x21} the flag byte
  // is 0x21.
  h.Byte(static_cast<uint8_t>(method.size() | 0x20));
  for (uint8_t b : method) h.Byte(b);
  // Property size 1, then the single property byte.
  h.Number(1).Byte(property);
}

std::string Assemble(std::string_view packed, std::string_view header, bool bad_start_crc,
                     bool bad_header_crc) {
  std::string out(32, '\0');
  const char signature[] = {'7', 'z', '\xBC', '\xAF', '\x27', '\x1C', 0, 4};
  out.replace(0, 8, signature, 8);
  // With an empty header, the offset, size and CRC fields stay zero.
  if (!header.empty()) {
    // The next-header offset counts from byte 32, so packed.size() puts the header right after the
    // packed data.
    PutLe(out, 12, packed.size(), 8);
    PutLe(out, 20, header.size(), 8);
    PutLe(out, 28, Crc(header) ^ (bad_header_crc ? 1u : 0u), 4);
  }
  // The start header CRC covers bytes 12 to 31, so it can only be computed once those are written.
  PutLe(out, 8, Crc(std::string_view(out).substr(12, 20)) ^ (bad_start_crc ? 1u : 0u), 4);
  out.append(packed);
  out.append(header);
  return out;
}

// The header packed with LZMA2 after packed_size bytes of other packed data, and the
// small header that says where it is: the form packers write by default. The coder
// declares dictionary_property whatever the encoder used.
std::pair<std::string, std::string> EncodeHeader(uint64_t packed_size, std::string_view header,
                                                 uint8_t dictionary_property) {
  std::pair<std::string, std::string> out;
  // The real encoder's dictionary stops at property 16, DictionaryFor(16) = 2 << 19 = 1 MiB, while
  // the coder below still declares dictionary_property.
  out.first = EncodeLzma2(header, 0, std::min<uint8_t>(dictionary_property, 16));
  HeaderBytes outer;
  outer.Byte(kEncodedHeader);
  // Pack position packed_size, counted from byte 32, so the packed header follows the files'
  // packed data; one pack stream.
  outer.Byte(kPackInfo).Number(packed_size).Number(1);
  outer.Byte(kSize).Number(out.first.size()).Byte(kEnd);
  // One folder, written inline (external byte 0).
  outer.Byte(kUnpackInfo).Byte(kFolder).Number(1).Byte(0);
  WriteFolder(outer, {0x21}, dictionary_property);
  outer.Byte(kCodersUnpackSize).Number(header.size());
  outer.Byte(kCrc).Byte(1).Uint32(Crc(header));
  outer.Byte(kEnd).Byte(kEnd);
  out.second = outer.str();
  return out;
}

}  // namespace

// Example: property 8 gives 2 << 15 = 64 KiB; property 9 gives 3 << 15 = 96 KiB.
uint32_t DictionaryFor(uint8_t property) {
  return (uint32_t{2} | (property & 1u)) << (property / 2 + 11);
}

std::string EncodeLzma2(std::string_view data, size_t block_size, uint8_t dictionary_property) {
  lzma_options_lzma options{};
  // Preset 1 supplies the other encoder settings; only the dictionary size is replaced.
  if (lzma_lzma_preset(&options, 1)) throw std::runtime_error("lzma_lzma_preset failed");
  options.dict_size = DictionaryFor(dictionary_property);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Block size 0 or one larger than the data means one piece; empty data still runs the loop once
  // with an empty block.
  const size_t step = block_size == 0 || block_size > data.size() ? data.size() : block_size;
  std::string stream;
  size_t start = 0;
  do {
    const std::string_view block = data.substr(start, step);
    // Room for the block plus LZMA2 chunk overhead on data that does not compress.
    std::string out(block.size() + block.size() / 16 + 256, '\0');
    size_t written = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(block.data()),
                               block.size(), reinterpret_cast<uint8_t*>(out.data()), &written,
                               out.size()) != LZMA_OK)
      throw std::runtime_error("lzma_raw_buffer_encode failed");
    out.resize(written);
    // A raw LZMA2 stream ends with a zero control byte; without one, the piece could not be joined
    // correctly.
    if (out.empty() || out.back() != '\0') throw std::runtime_error("LZMA2 stream without end marker");
    start += block.size();
    // Every piece but the last loses its end marker, so the joined stream has exactly one, at its
    // end.
    if (start < data.size()) out.pop_back();
    stream += out;
  } while (start < data.size());
  return stream;
}

HeaderBytes& HeaderBytes::Byte(uint8_t value) {
  bytes_.push_back(static_cast<char>(value));
  return *this;
}

HeaderBytes& HeaderBytes::Number(uint64_t value) {
  // n extra bytes leave 7 - n bits in the first one.
  int n = 0;
  while (n < 8 && value >= (uint64_t{1} << (7 * (n + 1)))) ++n;
  // Values of 2^56 and above take a 0xFF lead byte and all eight bytes.
  if (n == 8) {
    Byte(0xFF);
  } else {
    Byte(static_cast<uint8_t>(((0xFF00u >> n) & 0xFF) | (value >> (8 * n))));
  }
  for (int i = 0; i < n; ++i) Byte(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}

HeaderBytes& HeaderBytes::Uint32(uint32_t value) {
  for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}

HeaderBytes& HeaderBytes::Uint64(uint64_t value) {
  for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}

HeaderBytes& HeaderBytes::Bits(const std::vector<bool>& bits) {
  // Bits go most significant first into ceil(size/8) bytes with zero padding; {1,0,1} gives 0xA0.
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t byte = 0;
    for (size_t j = 0; j < 8 && i + j < bits.size(); ++j)
      if (bits[i + j]) byte |= static_cast<uint8_t>(0x80u >> j);
    Byte(byte);
  }
  return *this;
}

HeaderBytes& HeaderBytes::Append(std::string_view bytes) {
  bytes_.append(bytes);
  return *this;
}

HeaderBytes& HeaderBytes::Property(uint8_t property, std::string_view bytes) {
  return Number(property).Number(bytes.size()).Append(bytes);
}

std::string Utf16Name(std::string_view utf8) {
  std::string out;
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    // Lead bytes pick the count of continuation bytes, and 0x3F >> extra masks the lead to 5, 4 or
    // 3 bits.
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    uint32_t code = extra == 0 ? c : c & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3Fu);
    i += 1 + extra;
    // Code points above the BMP become surrogate pairs: U+1F600 gives D83D then DE00.
    if (code >= 0x10000) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
  }
  // The closing zero unit.
  unit(0);
  return out;
}

uint64_t FileTimeOf(int64_t unix_seconds, long nanoseconds) {
  // The constant is the number of seconds between the two epochs; unix 0 gives 116444736000000000.
  // Nanoseconds are truncated to 100 ns units.
  return static_cast<uint64_t>(unix_seconds + 11644473600) * 10000000 +
         static_cast<uint64_t>(nanoseconds / 100);
}

uint32_t UnixAttributes(uint32_t mode) {
  // 0x10 marks a directory and 0x20 a file; 0x8000 flags the mode in the high 16 bits. Regular
  // 0644 gives 0x81A48020.
  const uint32_t windows = S_ISDIR(mode) ? 0x10 : 0x20;
  return windows | 0x8000 | (mode << 16);
}

std::string Assemble(std::string_view packed, std::string_view header) {
  return Assemble(packed, header, false, false);
}

Built7z Write7z(const ArchivePlan& plan) {
  Built7z built;
  std::string unpacked;
  std::vector<const PackedFile*> streams;
  // Stream order is plan order; the substream sizes and CRCs rely on it.
  for (const PackedFile& file : plan.files) {
    if (!HasStream(file)) continue;
    unpacked += file.data;
    streams.push_back(&file);
  }
  // Without streams, packed stays empty and no streams info is written.
  if (!streams.empty()) built.packed = EncodeLzma2(unpacked, plan.block_size, plan.dictionary_property);
  built.unpack_size = unpacked.size();

  HeaderBytes h;
  h.Byte(kHeader);
  if (!streams.empty()) {
    h.Byte(kMainStreamsInfo);
    h.Byte(kPackInfo).Number(0).Number(1);
    // pack_size_delta changes only the written size, not the data.
    h.Byte(kSize).Number(built.packed.size() + plan.pack_size_delta).Byte(kEnd);
    h.Byte(kUnpackInfo).Byte(kFolder).Number(1).Byte(0);
    WriteFolder(h, plan.method, plan.dictionary_property);
    h.Byte(kCodersUnpackSize).Number(unpacked.size());
    // A lone stream's checksum is the folder's, as packers keep it.
    if (streams.size() == 1) h.Byte(kCrc).Byte(1).Uint32(Crc(unpacked));
    h.Byte(kEnd);
    h.Byte(kSubStreamsInfo);
    // With several streams: the count, the sizes of all but the last, then one CRC per stream.
    if (streams.size() > 1) {
      h.Byte(kNumUnpackStream).Number(streams.size());
      h.Byte(kSize);
      for (size_t i = 0; i + 1 < streams.size(); ++i)
        h.Number(streams[i]->data.size() + (i == 0 ? plan.first_size_delta : 0));
      h.Byte(kCrc).Byte(1);
      for (const PackedFile* file : streams) h.Uint32(Crc(file->data));
    }
    h.Byte(kEnd);
    h.Byte(kEnd);
  }
  if (!plan.files.empty()) {
    h.Byte(kFilesInfo).Number(plan.files.size());
    std::vector<bool> empty_stream;
    std::vector<bool> empty_file;
    std::vector<bool> anti;
    // The empty_stream vector covers every file; empty_file and anti hold one bit per empty-stream
    // file, in the same order.
    for (const PackedFile& file : plan.files) {
      empty_stream.push_back(!HasStream(file));
      if (HasStream(file)) continue;
      empty_file.push_back(!file.folder);
      anti.push_back(file.anti);
    }
    auto any = [](const std::vector<bool>& bits) {
      for (bool bit : bits)
        if (bit) return true;
      return false;
    };
    // Each bit vector is written only when at least one bit is set.
    if (any(empty_stream)) h.Property(kEmptyStream, HeaderBytes().Bits(empty_stream).str());
    if (any(empty_file)) h.Property(kEmptyFile, HeaderBytes().Bits(empty_file).str());
    if (any(anti)) h.Property(kAnti, HeaderBytes().Bits(anti).str());

    HeaderBytes names;
    names.Byte(0);
    for (const PackedFile& file : plan.files) names.Append(Utf16Name(file.name));
    h.Property(kName, names.str());

    std::vector<bool> timed;
    for (const PackedFile& file : plan.files) timed.push_back(file.mtime.has_value());
    // The times property: an all-defined byte, a bit vector when not all are defined, an external
    // byte of 0, then one Uint64 per defined time.
    if (any(timed)) {
      HeaderBytes times;
      bool all = true;
      for (bool t : timed) all = all && t;
      times.Byte(all ? 1 : 0);
      if (!all) times.Bits(timed);
      times.Byte(0);
      for (const PackedFile& file : plan.files)
        if (file.mtime) times.Uint64(*file.mtime);
      h.Property(kMTime, times.str());
    }

    if (plan.write_attributes) {
      HeaderBytes attributes;
      // All defined, inline, then one value per file; folders default to 0755 and files to 0644.
      attributes.Byte(1).Byte(0);
      for (const PackedFile& file : plan.files)
        attributes.Uint32(file.attributes ? *file.attributes
                                          : UnixAttributes(file.folder ? (S_IFDIR | 0755) : (S_IFREG | 0644)));
      h.Property(kWinAttributes, attributes.str());
    }
    h.Byte(kEnd);
  }
  h.Byte(kEnd);

  // The files' packed data always begins right after the start header.
  built.pack_offset = 32;
  built.pack_size = built.packed.size();
  if (plan.header == HeaderForm::kLzma2) {
    const auto [packed_header, outer] = EncodeHeader(built.packed.size(), h.str(), plan.dictionary_property);
    // The start header points at the outer encoded header, which follows both the files' data and
    // the packed header.
    built.header_offset = 32 + built.packed.size() + packed_header.size();
    built.bytes = Assemble(built.packed + packed_header, outer, plan.bad_start_crc, plan.bad_header_crc);
  } else {
    built.header_offset = 32 + built.packed.size();
    built.bytes = Assemble(built.packed, h.str(), plan.bad_start_crc, plan.bad_header_crc);
  }
  return built;
}

std::string AssembleEncoded(std::string_view packed, std::string_view header, uint8_t dictionary_property) {
  // The caller's packed bytes come first and the packed header follows them; both checksums are
  // correct.
  const auto [packed_header, outer] = EncodeHeader(packed.size(), header, dictionary_property);
  return Assemble(std::string(packed) + packed_header, outer, false, false);
}

OpenFile::OpenFile(const std::filesystem::path& path, std::string_view bytes) {
  // The size comes from the bytes written, not from the file.
  if (!support::WriteFile(path, std::string(bytes))) throw std::runtime_error("cannot write " + path.string());
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path.string());
  size_ = bytes.size();
}

OpenFile::OpenFile(const std::filesystem::path& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) throw std::runtime_error("cannot open " + path.string());
  // Here the size comes from fstat on the opened descriptor.
  size_ = static_cast<uint64_t>(st.st_size);
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace archive_units
