// diagnosis_bench pack <module> <folder> <archive>: packs every file of the folder the way a
//   diagnosis does; prints "<wall seconds> <cpu seconds> <archive bytes>".
// diagnosis_bench upload <url> <file>: uploads the file as a diagnosis is uploaded; prints
//   "<peak resident KiB> <http code> <error code>".
// diagnosis_bench throw <count> <log folder>: throws and catches <count> exceptions without
//   and then with the exception logger; prints "<ns per throw before> <ns per throw after>".

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/log.h"
#include "common/net/curl_transfer.h"
#include "kits/archive/archive_compressor.h"
#include "kits/archive/bit7z_library.h"
#include "platform/paths.h"
#include "tool/exception_handler.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Pack(const char* module, const char* folder, const char* archive) {
  archive_kit::Bit7zLibrary library(module);
  if (!library.IsLoaded()) {
    std::fprintf(stderr, "%s\n", library.LoadResult().message.c_str());
    return 1;
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto result = archive_kit::ArchiveCompressor(library).CompressFiles(files, archive);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  if (!result.Ok()) {
    std::fprintf(stderr, "%s\n", result.message.c_str());
    return 1;
  }
  std::printf("%.2f %.2f %ju\n", wall.count(), CpuSeconds() - cpu,
              static_cast<std::uintmax_t>(std::filesystem::file_size(archive)));
  return 0;
}

int Upload(const char* url, const char* file) {
  // UploadFile takes Windows paths of the prefix; an absolute host path inside a drive
  // folder maps back, anything else goes through the prefix's C drive.
  const auto windows = platform::ToWindowsPath(file);
  if (!windows) {
    std::fprintf(stderr, "%s is not inside the prefix's drives\n", file);
    return 1;
  }
  const net::HttpResponse response = net::UploadFile(url, *windows);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld %d %d\n", usage.ru_maxrss, response.http_code, response.error_code);
  return net::IsFailed(response) ? 1 : 0;
}

__attribute__((noinline)) void ThrowAndCatch(int i) {
  try {
    throw std::runtime_error("bench");
  } catch (const std::exception& e) {
    if (e.what()[0] == '\0' && i < 0) std::puts("never");
  }
}

double NanosPerThrow(long count) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) ThrowAndCatch(static_cast<int>(i));
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(count);
}

int Throw(long count, const char* log_folder) {
  const double before = NanosPerThrow(count);
  base::LogStartIn(log_folder);
  tool::InstallExceptionHandler();
  const double after = NanosPerThrow(count);
  base::LogEnd();
  std::printf("%.0f %.0f\n", before, after);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pack" && argc == 5) return Pack(argv[2], argv[3], argv[4]);
  if (mode == "upload" && argc == 4) return Upload(argv[2], argv[3]);
  if (mode == "throw" && argc == 4) return Throw(std::stol(argv[2]), argv[3]);
  std::fprintf(stderr, "usage: %s pack <module> <folder> <archive> | upload <url> <file> | throw <count> <log folder>\n",
               argv[0]);
  return 2;
}
