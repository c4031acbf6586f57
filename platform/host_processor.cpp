/*
 * Gathers the processor facts. On x86 builds, CPUID supplies the vendor, feature bits, brand
 * string and any hypervisor leaves. On every architecture, the first processor's flags in
 * /proc/cpuinfo decide SLAT, and opening <dev>/kvm decides whether virtualization is usable.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/host_hardware.h"
#include "platform/sysfs_read.h"
#include "platform/text.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VANTREL_HAVE_CPUID 1
#endif

namespace platform {
namespace fs = std::filesystem;

namespace {

struct Regs {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

#ifdef VANTREL_HAVE_CPUID
Regs Cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0) {
  Regs r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

std::string RegisterText(std::initializer_list<std::uint32_t> registers) {
  std::string text;
  for (std::uint32_t value : registers) {
    char bytes[4];
    // Register bytes are copied in host order. On x86 (little-endian) that puts the lowest byte
    // first, which is how CPUID packs its text.
    std::memcpy(bytes, &value, 4);
    text.append(bytes, 4);
  }
  return text;
}

void ReadCpuid(ProcessorFacts& facts) {
  const Regs leaf0 = Cpuid(0);
  facts.max_leaf = leaf0.eax;
  // Leaf 0 spells the 12-character vendor in the order ebx, edx, ecx, not in register order.
  facts.vendor = RegisterText({leaf0.ebx, leaf0.edx, leaf0.ecx});
  if (facts.max_leaf >= 1) {
    const Regs leaf1 = Cpuid(1);
    facts.vmx = (leaf1.ecx >> 5) & 1;
    facts.movbe = (leaf1.ecx >> 22) & 1;
    facts.aes = (leaf1.ecx >> 25) & 1;
    facts.avx = (leaf1.ecx >> 28) & 1;
    facts.hypervisor = (leaf1.ecx >> 31) & 1;
  }
  // This is subleaf 0 of leaf 7, because Cpuid defaults the subleaf.
  if (facts.max_leaf >= 7) facts.avx2 = (Cpuid(7).ebx >> 5) & 1;

  const std::uint32_t max_extended = Cpuid(0x80000000).eax;
  if (max_extended >= 0x80000001) facts.svm = (Cpuid(0x80000001).ecx >> 2) & 1;
  if (max_extended >= 0x80000004) {
    std::string brand;
    for (std::uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
      const Regs r = Cpuid(leaf);
      brand += RegisterText({r.eax, r.ebx, r.ecx, r.edx});
    }
    // The three leaves give 48 bytes. Anything from the first NUL on is padding and is cut.
    facts.brand = brand.substr(0, brand.find('\0'));
  }

  // The 0x40000000 range is only queried when leaf 1 reports a hypervisor.
  if (facts.hypervisor) {
    const Regs base = Cpuid(0x40000000);
    facts.hypervisor_max_leaf = base.eax;
    facts.hypervisor_vendor = RegisterText({base.ebx, base.ecx, base.edx});
    if (facts.hypervisor_max_leaf >= 0x40000001) facts.hypervisor_interface = RegisterText({Cpuid(0x40000001).eax});
    if (facts.hypervisor_max_leaf >= 0x40000003) facts.hypervisor_features_ebx = Cpuid(0x40000003).ebx;
  }
}
#endif

// "ept" (Intel) or "npt" (AMD) among the flags of the first processor. Read line by line
// and only as far as the first processor: the kernel makes the text of each processor on
// demand, which is slow on machines with many.
bool HasSlatFlag(const fs::path& cpuinfo) {
  std::ifstream in(cpuinfo);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) break;  // end of the first processor
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = std::string(TrimAscii(line.substr(0, colon)));
    // On processors whose cpuinfo has a "vmx flags" line, these flags are searched as well as the
    // plain "flags".
    if (key != "flags" && key != "vmx flags") continue;
    std::istringstream words(line.substr(colon + 1));
    for (std::string word; words >> word;) {
      if (word == "ept" || word == "npt") return true;
    }
  }
  return false;
}

bool KvmUsable(const fs::path& dev) {
  // The file is only opened and closed again. Failure for any reason, such as absence or
  // permissions, counts as unusable.
  const int fd = ::open((dev / "kvm").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

ProcessorFacts HostProcessor(const HostRoots& roots) {
  ProcessorFacts facts;
#ifdef VANTREL_HAVE_CPUID
  ReadCpuid(facts);
#endif
  facts.slat = HasSlatFlag(roots.proc / "cpuinfo");
  facts.virtualization_enabled = KvmUsable(roots.dev);
  return facts;
}

}  // namespace platform
