/*
 * Checks a file before it is loaded as a library. It must be a regular 64-bit little-endian ELF
 * shared object for this build's machine, and its program header table and each load or dynamic
 * segment must lie wholly within the file's size. The first failed test returns its reason;
 * success returns an empty string.
 */
#include "kits/archive/module_file_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace archive_kit {

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
constexpr Elf64_Half kMachine = EM_NONE;  // not checked
#endif

bool ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = pread(fd, out, size, offset);
    // pread may return fewer bytes than asked, so the loop continues from where it stopped and
    // retries EINTR. An early end of file (0) counts as failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

std::string CheckModuleFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::generic_category().message(errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
  const auto file_size = static_cast<uint64_t>(st.st_size);

  Elf64_Ehdr header{};
  if (!ReadAt(fd, &header, sizeof header, 0) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return "not an ELF file";
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_type != ET_DYN || (kMachine != EM_NONE && header.e_machine != kMachine))
    return "not a shared object for this machine";
  // The check subtracts instead of adding, so it cannot overflow. A 4096-byte file with e_phoff 64
  // and 10 entries needs 560 bytes, and 4032 remain.
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
      header.e_phoff > file_size ||
      file_size - header.e_phoff < uint64_t{header.e_phnum} * sizeof(Elf64_Phdr))
    return "damaged ELF program headers";

  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!ReadAt(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr),
              static_cast<off_t>(header.e_phoff)))
    return "damaged ELF program headers";
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) continue;
    // Same form as above: offset 800 and p_filesz 300 in a 1000-byte file leave 200 bytes, so the
    // file is reported truncated.
    if (segment.p_offset > file_size || file_size - segment.p_offset < segment.p_filesz)
      return "the file is truncated (" + std::to_string(file_size) + " bytes)";
  }
  return {};
}

}  // namespace archive_kit
