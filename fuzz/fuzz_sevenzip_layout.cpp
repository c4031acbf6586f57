// The 7z header reader and the LZMA2 splitter on archive bytes from outside. An accepted
// layout steers where the parallel extraction writes every decoded byte, so each entry's
// data must lie inside its folder and each folder inside the file; units must tile their
// stream. Inputs without the 7z signature are taken as a raw LZMA2 stream, split and
// decoded unit by unit.

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "kits/archive/module/lzma2_units.h"
#include "kits/archive/module/sevenzip_layout.h"

namespace {

using vantrel_archive::lzma2::Unit;

// FixChecksums reads the header after these 6 bytes as follows. It has a CRC at byte 8 over bytes
// 12 to 31, and an offset at 12 and a length at 20, each 8 bytes little-endian and counted from
// byte 32. The CRC of that range is at byte 28.
constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// Decoding is bounded so that a few bytes claiming gigabytes of output do not time out.
constexpr uint64_t kMaxDecodedUnit = uint64_t{4} << 20;
// With 4 MiB per unit and 16 MiB in total, at most four full-size units are decoded for one input.
constexpr uint64_t kMaxDecodedTotal = uint64_t{16} << 20;

// Reads little-endian, with the last byte highest: {0x01, 0x02} read as 2 bytes gives 0x0201.
uint64_t Le(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// Writes the low `bytes` bytes of value, lowest first, the inverse of Le.
void PutLe(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Mutations almost never keep the two header checksums right, and the reader stops at a
// wrong one; setting them lets the fuzzer reach the headers. Wrong checksums have unit tests.
void FixChecksums(std::vector<uint8_t>& bytes) {
  // Only inputs of at least 32 bytes that begin with the signature are changed.
  const uint64_t size = bytes.size();
  if (size < 32 || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0) return;
  const uint64_t offset = Le(bytes.data() + 12, 8);
  const uint64_t length = Le(bytes.data() + 20, 8);
  // The second CRC is set only when the range lies inside the file after byte 32. Both tests
  // subtract from size - 32, so no sum can wrap; with size 100 and offset 40, length may be up to
  // 28.
  if (offset <= size - 32 && length <= size - 32 - offset)
    PutLe(bytes.data() + 28, crc32_z(0, bytes.data() + 32 + offset, static_cast<size_t>(length)), 4);
  // This CRC is written last because bytes 12 to 31 include the CRC just set at 28.
  PutLe(bytes.data() + 8, crc32_z(0, bytes.data() + 12, 20), 4);
}

// Holds the input in a memory-backed descriptor for the readers that take one. Copying is deleted
// so the descriptor is closed exactly once.
class MemoryFile {
 public:
  explicit MemoryFile(const std::vector<uint8_t>& bytes) : fd_(memfd_create("fuzz-7z", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0, "memfd_create works");
    size_t written = 0;
    // write may accept fewer bytes than asked, so the loop resumes where it stopped.
    while (written < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + written, bytes.size() - written);
      FUZZ_CHECK(n > 0, "the input is written to the memory file");
      written += static_cast<size_t>(n);
    }
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Units must follow each other without gap or overlap, from offset in the file and from 0 in the
// output. For example, offset 32, size 100 and packed sizes 60 and 40 must start at 32 and 92 and
// end at 132.
void CheckTiling(const std::vector<Unit>& units, uint64_t offset, uint64_t size) {
  FUZZ_CHECK(!units.empty(), "an accepted stream gives at least one unit");
  uint64_t packed = offset;
  uint64_t unpacked = 0;
  for (const Unit& unit : units) {
    FUZZ_CHECK(unit.packed_offset == packed, "units follow each other in the file");
    FUZZ_CHECK(unit.unpacked_offset == unpacked, "units follow each other in the output");
    // Compared against what is left of the stream, so a huge packed_size cannot wrap the sum.
    FUZZ_CHECK(unit.packed_size > 0 && unit.packed_size <= offset + size - packed, "a unit lies inside its stream");
    FUZZ_CHECK(unit.unpacked_size <= UINT64_MAX - unpacked, "unpacked sizes do not wrap");
    packed += unit.packed_size;
    unpacked += unit.unpacked_size;
  }
  FUZZ_CHECK(packed == offset + size, "the units end where the stream ends");
}

void SplitChecked(int fd, uint64_t offset, uint64_t size) {
  // Tiling is checked under both minimum unit sizes; a split that returns no value is not checked.
  for (uint64_t min_unit_size : {uint64_t{1}, uint64_t{64} << 10}) {
    const auto units = vantrel_archive::lzma2::SplitIntoUnits(fd, offset, size, min_unit_size);
    if (units) CheckTiling(*units, offset, size);
  }
}

void CheckLayout(int fd, uint64_t file_size) {
  const auto layout = vantrel_archive::sevenzip::ReadLayout(fd, file_size);
  if (!layout) return;
  for (const auto& folder : layout->folders) {
    // A pack_offset of at least 32 keeps packed data out of the signature header, and the size
    // test subtracts so it cannot overflow.
    FUZZ_CHECK(folder.pack_offset >= 32 && folder.pack_offset <= file_size &&
                   folder.pack_size <= file_size - folder.pack_offset,
               "a folder's packed stream lies inside the file, after the signature header");
  }
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> ranges(layout->folders.size());
  for (const auto& entry : layout->entries) {
    // 07777 keeps only the permission, setuid, setgid and sticky bits.
    FUZZ_CHECK((entry.permissions & ~mode_t{07777}) == 0, "permissions carry no file type");
    if (entry.is_folder) FUZZ_CHECK(entry.size == 0, "a folder has no data");
    // Entries without data name no folder, so they skip the index and range checks.
    if (entry.size == 0) continue;
    FUZZ_CHECK(entry.folder < layout->folders.size(), "an entry's data is in a folder that exists");
    const uint64_t unpack_size = layout->folders[entry.folder].unpack_size;
    FUZZ_CHECK(entry.offset <= unpack_size && entry.size <= unpack_size - entry.offset,
               "an entry's data lies inside its folder's output");
    ranges[entry.folder].push_back({entry.offset, entry.size});
  }
  // After sorting by offset, each range must end at or before the next one starts: (0,10) then
  // (10,5) passes, but (0,10) then (8,5) aborts.
  for (auto& folder_ranges : ranges) {
    std::sort(folder_ranges.begin(), folder_ranges.end());
    for (size_t i = 1; i < folder_ranges.size(); ++i)
      FUZZ_CHECK(folder_ranges[i - 1].first + folder_ranges[i - 1].second <= folder_ranges[i].first,
                 "no two entries share bytes");
  }
  for (const auto& folder : layout->folders) SplitChecked(fd, folder.pack_offset, folder.pack_size);
}

// Without the signature, the whole file is treated as one LZMA2 stream. After the split checks,
// each unit of the 1-byte-minimum split is decoded.
void CheckRawStream(int fd, uint64_t size) {
  SplitChecked(fd, 0, size);
  const auto units = vantrel_archive::lzma2::SplitIntoUnits(fd, 0, size, 1);
  if (!units) return;
  uint64_t budget = kMaxDecodedTotal;
  for (const Unit& unit : *units) {
    // A unit over 4 MiB, or over what is left of the 16 MiB budget, is skipped rather than ending
    // the loop, so a later smaller unit still decodes.
    if (unit.unpacked_size > kMaxDecodedUnit || unit.unpacked_size > budget) continue;
    budget -= unit.unpacked_size;
    uint64_t next = unit.unpacked_offset;
    const std::string error = vantrel_archive::lzma2::DecodeUnit(
        fd, unit, uint32_t{1} << 16, [&](const uint8_t*, size_t got, uint64_t at) {
          FUZZ_CHECK(at == next, "a unit's output comes in order");
          FUZZ_CHECK(got <= unit.unpacked_offset + unit.unpacked_size - next, "a unit's output stays inside it");
          next += got;
          return true;
        });
    // Only a unit decoded with an empty error must have produced its whole output; a failing unit
    // may stop early.
    if (error.empty())
      FUZZ_CHECK(next == unit.unpacked_offset + unit.unpacked_size, "a unit decoded without error is whole");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  // The checksums are fixed in a copy before the memory file is written. The signature test below
  // reads the original data, whose first six bytes FixChecksums never changes.
  FixChecksums(bytes);
  const MemoryFile file(bytes);
  if (size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0) {
    CheckLayout(file.fd(), size);
  } else {
    CheckRawStream(file.fd(), size);
  }
  return 0;
}
