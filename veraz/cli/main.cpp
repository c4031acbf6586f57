// veraz-get: downloads one URL to a file with the engine, printing progress and speed.
#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "veraz/veraz.h"

namespace {

// Every rejected argument and a bad thread count lead to this same status.
int Usage() {
  fmt::print(stderr,
             "usage: veraz-get URL TARGET [--threads N] [--hash-type md5|crc32|sha1|sha256|0-3 --hash HEX]\n"
             "                 [--cache BYTES] [--verbose]\n");
  return 64;
}

bool ParseInt(const char* text, long long& out) {
  char* end = nullptr;
  // strtoll never clears errno, so it is reset here to make an ERANGE left by an earlier call
  // impossible to mistake for an overflow of this text.
  errno = 0;
  out = std::strtoll(text, &end, 10);
  // A whole decimal string is required: "12x" fails because end stops at 'x', and "" fails because
  // end stays at text.
  return errno == 0 && end != text && *end == '\0';
}

int HashTypeOf(const std::string& name) {
  if (name == "md5") return 0;
  if (name == "crc32") return 1;
  if (name == "sha1") return 2;
  if (name == "sha256") return 3;
  long long value = 0;
  // "2" selects the same type as "sha1", while "7" or "abc" give -1, which main turns into the
  // usage message.
  if (ParseInt(name.c_str(), value) && value >= 0 && value <= 3) return static_cast<int>(value);
  return -1;
}

// It is handed to the engine as the user stop event, so a signal ends the job through the engine's
// own polling.
veraz::Event g_interrupt;

void OnSignal(int) {
  // Only an atomic store is safe here; the engine polls the event.
  g_interrupt.set_from_signal();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string url = argv[1];
  const std::string target = argv[2];
  long long threads = 1;
  int hash_type = 0;
  std::string hash;
  bool verbose = false;
  long long cache = -1;
  // An option whose value is missing falls through to the final else and prints usage, and a
  // repeated option keeps its last value.
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      if (!ParseInt(argv[++i], threads)) return Usage();
    } else if (arg == "--hash-type" && i + 1 < argc) {
      hash_type = HashTypeOf(argv[++i]);
      if (hash_type < 0) return Usage();
    } else if (arg == "--hash" && i + 1 < argc) {
      hash = argv[++i];
    } else if (arg == "--cache" && i + 1 < argc) {
      // The value is bounded to int32 because it is narrowed at the setter, and the default of -1
      // leaves the engine's cache size unchanged.
      if (!ParseInt(argv[++i], cache) || cache < 0 || cache > INT32_MAX) return Usage();
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      return Usage();
    }
  }

  veraz::Veraz engine;
  if (engine.set_thread_num(static_cast<int32_t>(threads)) != veraz::SUCCESSED || threads > 100) {
    fmt::print(stderr, "veraz-get: thread number must be 1 to 100\n");
    return 64;
  }
  if (cache >= 0) engine.set_disk_cache_size(static_cast<int32_t>(cache));
  engine.set_hash_type(hash_type);
  engine.set_hash_value(hash);
  engine.set_user_stop_event(&g_interrupt);
  if (verbose) engine.set_verbose_functor([](const std::string& line) { fmt::print(stderr, "{}", line); });
  // The handlers are installed only after the event is attached, so a signal always has an event
  // to set.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  auto future = engine.start(
      url, target, {},
      [](int64_t total, int64_t done) {
        // With 512 of 2048 bytes done this prints 25.00%, and a total of zero or less prints only
        // the byte count.
        if (total > 0) {
          fmt::print(stderr, "progress {}/{} {:.2f}%\n", done, total, 100.0 * static_cast<double>(done) / static_cast<double>(total));
        } else {
          fmt::print(stderr, "progress {}\n", done);
        }
      },
      [](int64_t speed) { fmt::print(stderr, "speed {:.2f} MiB/s\n", static_cast<double>(speed) / 1048576.0); });
  // This blocks until the job ends, including by a signal.
  const veraz::Result result = future.get();
  fmt::print(stderr, "result {} {}\n", static_cast<int>(result), veraz::ResultName(result));
  // A canceled job exits with 130, and any other failure exits with 1.
  return result == veraz::SUCCESSED ? 0 : (result == veraz::CANCELED ? 130 : 1);
}
