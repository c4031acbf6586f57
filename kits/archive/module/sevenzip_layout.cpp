/*
 * Reads the layout of a 7z archive: the entries (name, which folder and where in it, size, CRC,
 * permissions, times) and the folders (file offset, packed and unpacked size, dictionary size).
 * ReadLayout checks the 32-byte signature header, reads and CRC-checks the header it points to,
 * and unpacks encoded headers for up to four rounds through UnpackHeaderFolder before ReadHeader
 * parses the streams info and the files info. Every parser reads through a bounds-checked Reader
 * and returns false or nullopt on any shape it does not accept. ReadHeader accepts only folders
 * made of a single LZMA2 coder with a one-byte property.
 */
#include "kits/archive/module/sevenzip_layout.h"

#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "kits/archive/module/lzma2_units.h"
#include "kits/archive/module/read_at.h"
#include "kits/archive/module/sevenzip_ids.h"

namespace vantrel_archive::sevenzip {

namespace {

using namespace id;

// Compared with the first six bytes of the file by memcmp; the byte after them must be zero.
constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// Signature (6), two version bytes, start CRC (4), next-header offset (8), size (8) and CRC (4): 6
// + 2 + 4 + 8 + 8 + 4 = 32.
constexpr uint64_t kSignatureHeaderSize = 32;
// Headers of real archives are a few MiB at most, even with many thousands of files.
constexpr uint64_t kMaxHeaderSize = uint64_t{64} << 20;
// Far more than any component holds; larger archives are left to libarchive rather than
// letting a header's counts decide how much memory is reserved.
constexpr size_t kMaxEntries = size_t{1} << 20;
// Bounds both the pack stream count and the folder count.
constexpr size_t kMaxFolders = size_t{1} << 16;
// Attribute bits tested in SettleEntries; with kAttributeUnixExtension set, the high 16 bits carry
// a Unix mode.
constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeUnixExtension = 0x8000;

// Method ids, compared whole against FolderInfo::method.
const std::vector<uint8_t> kMethodCopy = {0x00};
const std::vector<uint8_t> kMethodLzma = {0x03, 0x01, 0x01};
const std::vector<uint8_t> kMethodLzma2 = {0x21};

// A bounds-checked reader over header bytes. A read past the end marks it failed and
// returns zeros, so parsing can check once per structure instead of after every field.
class Reader {
 public:
  // Holds only a pointer, so the bytes must outlive the Reader.
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  size_t remaining() const { return size_ - position_; }
  // Moving to the end makes remaining() zero, so every later read fails as well and returns zeros.
  void Fail() { ok_ = false; position_ = size_; }

  uint8_t Byte() {
    if (remaining() < 1) { Fail(); return 0; }
    return data_[position_++];
  }

  // The leading one bits of the first byte give how many little-endian bytes follow, and its
  // remaining low bits are the top part. For example 0x81 0x2C: bit 0x80 is set, so 0x2C is read
  // as the low byte; bit 0x40 is clear, so high = 0x81 & 0x3F = 1 and the result is 0x2C | 1 << 8
  // = 300. A first byte of 0xFF is followed by eight full bytes.
  uint64_t Number() {
    const uint8_t first = Byte();
    uint8_t mask = 0x80;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        const uint64_t high = first & (mask - 1u);
        return value | (high << (8 * i));
      }
      value |= uint64_t{Byte()} << (8 * i);
      mask >>= 1;
    }
    return value;
  }

  // A count of items that each take at least min_bits of what is left.
  size_t Count(size_t min_bits = 1) {
    const uint64_t n = Number();
    // Checked after the number itself has been consumed: with 3 bytes left and min_bits 8, any
    // count above 3 + 8 = 11 fails.
    if (n > (remaining() * 8) / min_bits + 8) { Fail(); return 0; }
    return static_cast<size_t>(n);
  }

  uint32_t Uint32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{Byte()} << (8 * i);
    return value;
  }

  uint64_t Uint64() {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t{Byte()} << (8 * i);
    return value;
  }

  // Returns a pointer into the data without copying; nullptr and a failed reader when fewer than n
  // bytes remain.
  const uint8_t* Bytes(uint64_t n) {
    if (n > remaining()) { Fail(); return nullptr; }
    const uint8_t* at = data_ + position_;
    position_ += static_cast<size_t>(n);
    return at;
  }

  // Most significant bit first, one byte per eight bits; for n = 10, bit 9 is mask 0x40 of the
  // second byte. A reader that has already failed yields an empty vector.
  std::vector<bool> Bits(size_t n) {
    std::vector<bool> bits(ok_ ? n : 0);
    uint8_t current = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
      if (i % 8 == 0) current = Byte();
      bits[i] = (current & (0x80u >> (i % 8))) != 0;
    }
    return bits;
  }

  // "All defined" byte, then a bit vector when not all are.
  std::vector<bool> DefinedBits(size_t n) {
    if (Byte() != 0) return std::vector<bool>(ok_ ? n : 0, true);
    return Bits(n);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool ok_ = true;
};

// Only the first coder's method and properties are kept; the layout uses only folders of a single
// coder.
struct FolderInfo {
  size_t coder_count = 0;
  std::vector<uint8_t> method;      // of the first coder
  std::vector<uint8_t> properties;  // of the first coder
  size_t pack_stream_count = 0;
  std::vector<uint64_t> unpack_sizes;  // one per coder output
  std::optional<uint32_t> crc;
  // The last coder output is taken as the folder's unpacked size.
  uint64_t unpack_size() const { return unpack_sizes.empty() ? 0 : unpack_sizes.back(); }
  bool SingleCoder() const { return coder_count == 1 && pack_stream_count == 1; }
};

struct Substream {
  uint64_t size = 0;
  std::optional<uint32_t> crc;
};

// Filled by ReadStreamsInfo; substreams ends up with one inner vector per folder.
struct StreamsInfo {
  uint64_t pack_position = 0;
  std::vector<uint64_t> pack_sizes;
  std::vector<FolderInfo> folders;
  std::vector<std::vector<Substream>> substreams;  // per folder
};

// Bounding n by the bits left keeps a forged count from sizing the vectors below.
std::vector<std::optional<uint32_t>> ReadDigests(Reader& r, size_t n) {
  if (n > r.remaining() * 8) {  // not even a bit each
    r.Fail();
    return {};
  }
  std::vector<bool> defined = r.DefinedBits(n);
  std::vector<std::optional<uint32_t>> digests(defined.size());
  for (size_t i = 0; i < defined.size(); ++i)
    if (defined[i]) digests[i] = r.Uint32();
  return digests;
}

// The pack position is relative to the end of the signature header. Sizes are required: without
// kSize the final check fails because pack_sizes stays empty.
bool ReadPackInfo(Reader& r, StreamsInfo& info) {
  info.pack_position = r.Number();
  const size_t count = r.Count(8);
  if (count > kMaxFolders) return false;
  for (;;) {
    const uint64_t id = r.Number();
    if (!r.ok()) return false;
    if (id == kEnd) break;
    if (id == kSize) {
      info.pack_sizes.resize(count);
      for (uint64_t& size : info.pack_sizes) size = r.Number();
    } else if (id == kCrc) {
      ReadDigests(r, count);  // the packed streams' own digests are not needed
    } else {
      return false;
    }
  }
  return r.ok() && info.pack_sizes.size() == count;
}

// Each coder opens with a flags byte: the low nibble is the id length, 0x10 brings input and
// output counts, 0x20 a property blob. One simple coder gives in 1, out 1, no bind pairs and a
// single pack stream whose index is not written.
bool ReadFolder(Reader& r, FolderInfo& folder) {
  folder.coder_count = r.Count(8);
  if (folder.coder_count == 0 || folder.coder_count > 8) return false;
  size_t in_total = 0;
  size_t out_total = 0;
  for (size_t i = 0; i < folder.coder_count; ++i) {
    const uint8_t flags = r.Byte();
    // Those two high flag bits are rejected outright.
    if ((flags & 0xC0) != 0) return false;  // alternative methods are not in use anywhere
    const uint8_t* id = r.Bytes(flags & 0x0F);
    size_t in = 1;
    size_t out = 1;
    if ((flags & 0x10) != 0) {
      in = r.Count(8);
      out = r.Count(8);
      if (in > 8 || out != 1) return false;
    }
    std::vector<uint8_t> properties;
    if ((flags & 0x20) != 0) {
      const uint64_t size = r.Number();
      const uint8_t* bytes = r.Bytes(size);
      if (bytes != nullptr) properties.assign(bytes, bytes + size);
    }
    if (!r.ok()) return false;
    // Only the first coder's method and properties are stored.
    if (i == 0) {
      folder.method.assign(id, id + (flags & 0x0F));
      folder.properties = std::move(properties);
    }
    in_total += in;
    out_total += out;
  }
  // Every coder has exactly one output and there is at least one coder, so out_total is at least 1
  // and this cannot wrap.
  const size_t bind_pairs = out_total - 1;
  if (bind_pairs > in_total) return false;
  for (size_t i = 0; i < bind_pairs; ++i) {
    r.Number();
    r.Number();
  }
  folder.pack_stream_count = in_total - bind_pairs;
  // Pack stream indexes are listed only when a folder has more than one; they are skipped.
  if (folder.pack_stream_count > 1)
    for (size_t i = 0; i < folder.pack_stream_count; ++i) r.Number();
  folder.unpack_sizes.resize(out_total);
  return r.ok();
}

// Folders must be stored inline, followed by every coder output's unpacked size and optional
// folder CRCs.
bool ReadUnpackInfo(Reader& r, StreamsInfo& info) {
  if (r.Number() != kFolder) return false;
  const size_t folders = r.Count(8);
  if (folders > kMaxFolders) return false;
  info.folders.resize(folders);
  if (r.Byte() != 0) return false;  // folders kept elsewhere: never written by any packer
  for (FolderInfo& folder : info.folders)
    if (!ReadFolder(r, folder)) return false;
  if (r.Number() != kCodersUnpackSize) return false;
  for (FolderInfo& folder : info.folders)
    for (uint64_t& size : folder.unpack_sizes) size = r.Number();
  for (;;) {
    const uint64_t id = r.Number();
    if (!r.ok()) return false;
    if (id == kEnd) return true;
    if (id != kCrc) return false;
    std::vector<std::optional<uint32_t>> digests = ReadDigests(r, info.folders.size());
    // digests may come back shorter after a failed read; the caller then sees !r.ok().
    for (size_t i = 0; i < digests.size(); ++i) info.folders[i].crc = digests[i];
  }
}

// Each folder holds one stream unless kNumUnpackStream says otherwise. Sizes are given for all but
// the last stream, which takes what is left: a 100-byte folder with three streams and sizes 30 and
// 50 gets a last stream of 20.
bool ReadSubStreamsInfo(Reader& r, StreamsInfo& info) {
  std::vector<size_t> counts(info.folders.size(), 1);
  uint64_t id = r.Number();
  if (id == kNumUnpackStream) {
    // Every stream past a folder's first takes a size of at least one byte below.
    uint64_t extra = 0;
    for (size_t& count : counts) {
      count = r.Count(8);
      extra += count > 1 ? count - 1 : 0;
      if (!r.ok() || extra > r.remaining()) return false;
    }
    id = r.Number();
  }
  info.substreams.assign(info.folders.size(), {});
  const bool sizes_given = id == kSize;
  for (size_t f = 0; f < info.folders.size(); ++f) {
    // A folder declared with zero streams keeps an empty vector.
    if (counts[f] == 0) continue;
    const uint64_t folder_size = info.folders[f].unpack_size();
    uint64_t sum = 0;
    auto& streams = info.substreams[f];
    streams.resize(counts[f]);
    for (size_t i = 0; i + 1 < counts[f]; ++i) {
      if (!sizes_given || !r.ok()) return false;
      streams[i].size = r.Number();
      // sum never exceeds folder_size here, so the subtraction cannot wrap.
      if (streams[i].size > folder_size - sum) return false;
      sum += streams[i].size;
    }
    streams.back().size = folder_size - sum;
  }
  // The id after the sizes is read only if sizes were present; otherwise the current id is looked
  // at again.
  if (sizes_given) id = r.Number();

  // Streams whose digest the folder already gives take none here.
  size_t unknown = 0;
  for (size_t f = 0; f < info.folders.size(); ++f) {
    if (counts[f] == 1 && info.folders[f].crc) {
      info.substreams[f][0].crc = info.folders[f].crc;
    } else {
      unknown += counts[f];
    }
  }
  // Digests are handed out in folder order, skipping folders whose single stream already took the
  // folder CRC.
  while (r.ok() && id != kEnd) {
    if (id != kCrc) return false;
    std::vector<std::optional<uint32_t>> digests = ReadDigests(r, unknown);
    size_t next = 0;
    for (size_t f = 0; f < info.folders.size() && next < digests.size(); ++f) {
      if (counts[f] == 1 && info.folders[f].crc) continue;
      for (Substream& stream : info.substreams[f])
        if (next < digests.size()) stream.crc = digests[next++];
    }
    id = r.Number();
  }
  return r.ok();
}

// Ids must strictly increase, so pack info (6), unpack info (7) and substreams info (8) appear at
// most once and in this order.
bool ReadStreamsInfo(Reader& r, StreamsInfo& info) {
  bool have_substreams = false;
  // Each part at most once and in this order: a part read again would change what the
  // parts after it were read against.
  uint64_t last = 0;
  for (;;) {
    const uint64_t id = r.Number();
    if (!r.ok()) return false;
    if (id == kEnd) break;
    if (id <= last) return false;
    last = id;
    if (id == kPackInfo) {
      if (!ReadPackInfo(r, info)) return false;
    } else if (id == kUnpackInfo) {
      if (!ReadUnpackInfo(r, info)) return false;
    } else if (id == kSubStreamsInfo) {
      if (!ReadSubStreamsInfo(r, info)) return false;
      have_substreams = true;
    } else {
      return false;
    }
  }
  // Without a substreams part each folder counts as one stream carrying the folder's size and CRC.
  if (!have_substreams) {
    info.substreams.assign(info.folders.size(), {});
    for (size_t f = 0; f < info.folders.size(); ++f)
      info.substreams[f].push_back(Substream{info.folders[f].unpack_size(), info.folders[f].crc});
  }
  return r.ok();
}

// zlib CRC-32 started from zero, as the 7z header CRCs use.
uint32_t Crc32(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(0, data, size));
}

// Lets unique_ptr call lzma_end on every return path once the decoder is set up.
struct DecoderEnd {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

// Unpacks the one folder an encoded header is kept in (Copy, LZMA or LZMA2).
std::optional<std::vector<uint8_t>> UnpackHeaderFolder(int fd, uint64_t data_end,
                                                       const StreamsInfo& info) {
  if (info.folders.size() != 1 || info.pack_sizes.size() != 1) return std::nullopt;
  const FolderInfo& folder = info.folders[0];
  if (!folder.SingleCoder()) return std::nullopt;
  // Pack positions count from the end of the signature header.
  const uint64_t offset = kSignatureHeaderSize + info.pack_position;
  const uint64_t packed_size = info.pack_sizes[0];
  const uint64_t size = folder.unpack_size();
  // Both sizes are capped before the two buffers below are allocated.
  if (info.pack_position > data_end || packed_size > data_end - info.pack_position ||
      packed_size > kMaxHeaderSize || size > kMaxHeaderSize)
    return std::nullopt;
  std::vector<uint8_t> packed(static_cast<size_t>(packed_size));
  if (!ReadAt(fd, offset, packed.data(), packed.size())) return std::nullopt;

  std::vector<uint8_t> header(static_cast<size_t>(size));
  // A copied header must match its declared size exactly.
  if (folder.method == kMethodCopy) {
    if (packed.size() != header.size()) return std::nullopt;
    header = std::move(packed);
  } else {
    lzma_options_lzma options{};
    lzma_filter filters[] = {{LZMA_VLI_UNKNOWN, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_lzma_preset(&options, 0)) return std::nullopt;
    const std::vector<uint8_t>& p = folder.properties;
    // The first property byte packs (pb * 5 + lp) * 9 + lc; the next four are the little-endian
    // dictionary size. For 93: lc = 93 % 9 = 3, lp = (93 / 9) % 5 = 0, pb = 93 / 45 = 2.
    if (folder.method == kMethodLzma && p.size() == 5 && p[0] < 9 * 5 * 5) {
      filters[0].id = LZMA_FILTER_LZMA1;
      options.lc = p[0] % 9;
      options.lp = (p[0] / 9) % 5;
      options.pb = p[0] / 45;
      options.dict_size = uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16 |
                          uint32_t{p[4]} << 24;
    } else if (folder.method == kMethodLzma2 && p.size() == 1 && lzma2::DictionarySize(p[0])) {
      filters[0].id = LZMA_FILTER_LZMA2;
      options.dict_size = *lzma2::DictionarySize(p[0]);
    } else {
      return std::nullopt;
    }
    // The dictionary handed to liblzma is also passed through lzma2::DecoderDictionary together
    // with the header size.
    options.dict_size = lzma2::DecoderDictionary(options.dict_size, size);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return std::nullopt;
    std::unique_ptr<lzma_stream, DecoderEnd> owner(&stream);
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    stream.next_out = header.data();
    stream.avail_out = header.size();
    // LZMA1 data may carry no end mark: the header is whole once its size is reached.
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK && stream.avail_out > 0) {
      // An LZMA_OK round that consumed no input and produced no output ends the loop instead of
      // spinning; the avail_out check then rejects the short header.
      const size_t before = stream.avail_in + stream.avail_out;
      ret = lzma_code(&stream, LZMA_RUN);
      if (ret == LZMA_OK && stream.avail_in + stream.avail_out == before) break;
    }
    if ((ret != LZMA_OK && ret != LZMA_STREAM_END) || stream.avail_out != 0) return std::nullopt;
  }
  // The folder CRC, when present, covers the unpacked header.
  if (folder.crc && Crc32(header.data(), header.size()) != *folder.crc) return std::nullopt;
  return header;
}

// UTF-16LE names, each ending with a zero unit, to UTF-8. Unpaired surrogates fail.
bool ReadNames(Reader& r, std::vector<Entry>& entries) {
  // A nonzero first byte would mean names kept elsewhere; that is rejected.
  if (r.Byte() != 0) return false;
  for (Entry& entry : entries) {
    std::string name;
    for (;;) {
      uint32_t unit = r.Byte();
      unit |= uint32_t{r.Byte()} << 8;
      if (!r.ok()) return false;
      if (unit == 0) break;
      uint32_t code = unit;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        uint32_t low = r.Byte();
        low |= uint32_t{r.Byte()} << 8;
        if (low < 0xDC00 || low > 0xDFFF) return false;
        // A high surrogate must be followed by a low one: 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600, written below as four UTF-8 bytes.
        code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return false;
      }
      // Standard UTF-8 encoding by code point range: one to four bytes.
      if (code < 0x80) {
        name += static_cast<char>(code);
      } else if (code < 0x800) {
        name += static_cast<char>(0xC0 | (code >> 6));
        name += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0x10000) {
        name += static_cast<char>(0xE0 | (code >> 12));
        name += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        name += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        name += static_cast<char>(0xF0 | (code >> 18));
        name += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        name += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        name += static_cast<char>(0x80 | (code & 0x3F));
      }
    }
    entry.name = std::move(name);
  }
  return r.ok();
}

// 116444736000000000 gives 11644473600 seconds, minus the difference 0, with 0 nanoseconds.
FileTime FromFiletime(uint64_t filetime) {
  // 100 ns units since 1601-01-01.
  constexpr int64_t kEpochDifference = 11644473600;
  return FileTime{static_cast<int64_t>(filetime / 10000000) - kEpochDifference,
                  static_cast<long>(filetime % 10000000) * 100};
}

// Defined bits, a zero "kept elsewhere" byte, then one 8-byte time per defined entry; kMTime fills
// modified and kATime fills accessed.
bool ReadTimes(Reader& r, std::vector<Entry>& entries, bool modified) {
  std::vector<bool> defined = r.DefinedBits(entries.size());
  if (r.Byte() != 0) return false;
  for (size_t i = 0; i < defined.size(); ++i) {
    if (!defined[i]) continue;
    const FileTime time = FromFiletime(r.Uint64());
    (modified ? entries[i].modified : entries[i].accessed) = time;
  }
  return r.ok();
}

// Fills in what each entry is from the collected properties; false for anything this
// reader leaves to libarchive.
bool SettleEntries(std::vector<Entry>& entries, const std::vector<bool>& empty_stream,
                   const std::vector<bool>& empty_file,
                   const std::vector<std::optional<uint32_t>>& attributes,
                   const StreamsInfo& streams) {
  // Entries with a stream take the substreams in order, moving to the next folder when one runs
  // out; offset is the entry's start inside its folder's unpacked data.
  size_t empty_index = 0;
  size_t folder = 0;
  size_t substream = 0;
  uint64_t offset = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& entry = entries[i];
    // No kEmptyStream property means every entry has a stream.
    const bool has_stream = empty_stream.empty() || !empty_stream[i];
    if (has_stream) {
      // Folders with zero streams are skipped here as well.
      while (folder < streams.substreams.size() && substream == streams.substreams[folder].size()) {
        ++folder;
        substream = 0;
        offset = 0;
      }
      // More entries with data than streams in the archive.
      if (folder == streams.substreams.size()) return false;
      const Substream& s = streams.substreams[folder][substream++];
      entry.folder = folder;
      entry.offset = offset;
      entry.size = s.size;
      entry.crc = s.crc;
      offset += s.size;
    } else {
      // kEmptyFile is indexed among empty-stream entries only; an empty-stream entry not marked as
      // a file becomes a folder.
      const bool is_empty_file = empty_index < empty_file.size() && empty_file[empty_index];
      ++empty_index;
      entry.is_folder = !is_empty_file;
    }
    const uint32_t attribute = attributes.empty() || !attributes[i] ? 0 : *attributes[i];
    if ((attribute & kAttributeDirectory) != 0 && !entry.is_folder) return false;
    // Defaults before attributes: read-only clears the write bits, so 0666 becomes 0444.
    entry.permissions = entry.is_folder ? 0777 : 0666;
    if ((attribute & kAttributeReadOnly) != 0) entry.permissions &= ~mode_t{0222};
    if ((attribute & kAttributeUnixExtension) != 0) {
      // For an attribute of 0x81A48000 the mode is 0x81A4, octal 0100644: a regular file with
      // permissions 0644.
      const mode_t mode = attribute >> 16;
      const mode_t type = mode & S_IFMT;
      if (type != 0 && type != (entry.is_folder ? S_IFDIR : S_IFREG)) return false;
      entry.permissions = mode & 07777;
    }
  }
  // Every stream must belong to an entry.
  while (folder < streams.substreams.size() && substream == streams.substreams[folder].size()) {
    ++folder;
    substream = 0;
  }
  // Trailing exhausted folders are skipped; any folder still holding streams means data that no
  // entry claims.
  return folder == streams.substreams.size();
}

// Each property is parsed by its own Reader over exactly its declared bytes, so an overrun inside
// one cannot spill into the next.
bool ReadFilesInfo(Reader& r, const StreamsInfo& streams, std::vector<Entry>& entries) {
  // Every entry has a name of two bytes at least.
  const size_t count = r.Count(16);
  // Count(16) allows one UTF-16 terminator per entry in the remaining bytes.
  if (!r.ok() || count > kMaxEntries) return false;
  entries.resize(count);
  std::vector<bool> empty_stream;
  std::vector<bool> empty_file;
  std::vector<std::optional<uint32_t>> attributes;
  size_t empty_count = 0;
  // An archive with no entries needs no names; otherwise kName is required.
  bool named = entries.empty();
  for (;;) {
    const uint64_t type = r.Number();
    if (!r.ok()) return false;
    if (type == kEnd) break;
    const uint64_t size = r.Number();
    const uint8_t* bytes = r.Bytes(size);
    if (bytes == nullptr) return false;
    Reader property(bytes, static_cast<size_t>(size));
    switch (type) {
      case kEmptyStream:
        // empty_count follows the latest kEmptyStream, which kEmptyFile and kAnti are then sized
        // by.
        empty_stream = property.Bits(entries.size());
        empty_count = 0;
        for (bool empty : empty_stream) empty_count += empty ? 1 : 0;
        break;
      case kEmptyFile:
        empty_file = property.Bits(empty_count);
        break;
      case kAnti: {
        // Any anti item makes the archive fall outside this reader.
        for (bool anti : property.Bits(empty_count))
          if (anti) return false;
        break;
      }
      case kName:
        if (!ReadNames(property, entries)) return false;
        named = true;
        break;
      case kATime:
      case kMTime:
        if (!ReadTimes(property, entries, type == kMTime)) return false;
        break;
      case kWinAttributes: {
        std::vector<bool> defined = property.DefinedBits(entries.size());
        if (property.Byte() != 0) return false;
        // Reset so that an entry whose bit is clear has no attribute.
        attributes.assign(entries.size(), std::nullopt);
        for (size_t i = 0; i < defined.size(); ++i)
          if (defined[i]) attributes[i] = property.Uint32();
        break;
      }
      default:
        break;  // creation times, padding and the like change nothing on disk
    }
    if (!property.ok()) return false;
  }
  // Entries get their folders, offsets and permissions only after every property has been seen.
  return named && SettleEntries(entries, empty_stream, empty_file, attributes, streams);
}

// Parts are taken in order: optional archive properties, main streams info, files info, then kEnd.
// Every accepted folder becomes a Folder with its absolute file offset.
std::optional<Layout> ReadHeader(Reader& r, uint64_t data_end) {
  StreamsInfo streams;
  uint64_t id = r.Number();
  if (id == kArchiveProperties) {
    while (r.ok() && r.Number() != kEnd) r.Bytes(r.Number());
    id = r.Number();
  }
  if (id == kAdditionalStreamsInfo) return std::nullopt;
  if (id == kMainStreamsInfo) {
    if (!ReadStreamsInfo(r, streams)) return std::nullopt;
    id = r.Number();
  }
  Layout layout;
  if (id == kFilesInfo) {
    if (!ReadFilesInfo(r, streams, layout.entries)) return std::nullopt;
    id = r.Number();
  } else if (!streams.folders.empty()) {
    // A header with folders but no files info is rejected.
    return std::nullopt;  // data without entries
  }
  if (!r.ok() || id != kEnd) return std::nullopt;

  // Exactly one pack stream per folder, laid out back to back from pack_position.
  if (streams.pack_sizes.size() != streams.folders.size()) return std::nullopt;
  uint64_t pack_offset = streams.pack_position;
  for (size_t i = 0; i < streams.folders.size(); ++i) {
    const FolderInfo& info = streams.folders[i];
    if (!info.SingleCoder() || info.method != kMethodLzma2 || info.properties.size() != 1)
      return std::nullopt;
    const std::optional<uint32_t> dictionary = lzma2::DictionarySize(info.properties[0]);
    const uint64_t pack_size = streams.pack_sizes[i];
    // A pack stream must lie wholly before the header.
    if (!dictionary || pack_offset > data_end || pack_size > data_end - pack_offset)
      return std::nullopt;
    layout.folders.push_back(
        Folder{kSignatureHeaderSize + pack_offset, pack_size, info.unpack_size(), *dictionary});
    pack_offset += pack_size;
  }
  return layout;
}

}  // namespace

// Reads the 32-byte start, checks its signature and CRC, and reads the next header it points to;
// next_size 0 yields an empty Layout.
std::optional<Layout> ReadLayout(int fd, uint64_t file_size) {
  uint8_t start[kSignatureHeaderSize];
  if (file_size < kSignatureHeaderSize || !ReadAt(fd, 0, start, sizeof start))
    return std::nullopt;
  if (std::memcmp(start, kSignature, sizeof kSignature) != 0 || start[6] != 0) return std::nullopt;
  Reader fields(start + 8, 24);
  // The start CRC covers the 20 bytes after it: next offset, size and CRC.
  const uint32_t start_crc = Reader(start + 8, 4).Uint32();
  if (Crc32(start + 12, 20) != start_crc) return std::nullopt;
  // Skips the start CRC, already read above.
  fields.Uint32();
  const uint64_t next_offset = fields.Uint64();
  const uint64_t next_size = fields.Uint64();
  const uint32_t next_crc = fields.Uint32();
  const uint64_t data_size = file_size - kSignatureHeaderSize;
  // Written so neither check can overflow: the offset first, then the size against what is left
  // after it.
  if (next_offset > data_size || next_size > data_size - next_offset) return std::nullopt;
  if (next_size == 0) return Layout{};  // an empty archive
  if (next_size > kMaxHeaderSize) return std::nullopt;

  std::vector<uint8_t> header(static_cast<size_t>(next_size));
  if (!ReadAt(fd, kSignatureHeaderSize + next_offset, header.data(), header.size()) ||
      Crc32(header.data(), header.size()) != next_crc)
    return std::nullopt;
  // Packed streams lie between the signature header and the header itself.
  const uint64_t data_end = next_offset;
  // Packers keep the header packed once; a few rounds allow for more without looping.
  for (int round = 0; round < 4; ++round) {
    // Each round either parses a plain header or replaces header with the unpacked encoded one and
    // looks again.
    Reader r(header.data(), header.size());
    const uint64_t id = r.Number();
    if (id == kHeader) return ReadHeader(r, data_end);
    if (id != kEncodedHeader) return std::nullopt;
    StreamsInfo info;
    if (!ReadStreamsInfo(r, info)) return std::nullopt;
    std::optional<std::vector<uint8_t>> unpacked = UnpackHeaderFolder(fd, data_end, info);
    if (!unpacked) return std::nullopt;
    header = std::move(*unpacked);
  }
  // Still encoded after four rounds.
  return std::nullopt;
}

}  // namespace vantrel_archive::sevenzip
