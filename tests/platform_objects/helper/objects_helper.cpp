// A child program for the platform object tests. The first argument picks what it does;
// started under the name "xdg-open", "regsvr32", "journalctl", "xclip" or "wl-copy" it
// records its arguments instead (as a fake of that tool), and the clipboard programs also
// what they read on their standard input.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/named_mutex.h"
#include "platform/system_stores.h"

namespace {

void WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(temp, path);
}

std::string ArgsJson(int argc, char** argv, int from) {
  nlohmann::json args = nlohmann::json::array();
  for (int i = from; i < argc; ++i) args.push_back(argv[i]);
  return args.dump();
}

int Fake(const std::string& tool, int argc, char** argv) {
  const char* record = std::getenv("VANTREL_TEST_RECORD");
  if (record) WriteFileAtomically(record, ArgsJson(argc, argv, 1));
  if (tool == "xclip" || tool == "wl-copy") {
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (const char* path = std::getenv("VANTREL_TEST_INPUT")) WriteFileAtomically(path, input);
  }
  if (tool == "journalctl") {
    const char* fail = std::getenv("VANTREL_TEST_FAIL");
    std::cout << "journal line one\njournal line two\n" << std::flush;
    if (fail) return std::atoi(fail);
  }
  if (const char* code = std::getenv("VANTREL_TEST_EXIT")) return std::atoi(code);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = std::filesystem::path(argv[0]).filename().string();
  if (self == "xdg-open" || self == "regsvr32" || self == "journalctl" || self == "xclip" || self == "wl-copy") {
    return Fake(self, argc, argv);
  }
  if (argc < 2) return 100;
  const std::string mode = argv[1];

  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "args" && argc >= 3) {
    WriteFileAtomically(argv[2], ArgsJson(argc, argv, 3));
    return 0;
  }
  if (mode == "pwd" && argc == 3) {
    WriteFileAtomically(argv[2], std::filesystem::current_path().string());
    return 0;
  }
  if (mode == "raise" && argc == 3) {
    // Default action, also where a sanitizer runtime installed its own handler.
    const int sig = std::atoi(argv[2]);
    signal(sig, SIG_DFL);
    raise(sig);
    return 101;
  }
  if (mode == "sleep" && argc == 4) {
    // Writes its pid first, so the test can find and end it.
    WriteFileAtomically(argv[2], std::to_string(getpid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
    return 0;
  }
  if (mode == "hold-mutex" && argc == 4) {
    const auto result = platform::CreateNamedMutex(argv[2]);
    const char* text = result == platform::MutexResult::Created         ? "Created"
                       : result == platform::MutexResult::AlreadyExists ? "AlreadyExists"
                                                                        : "Failed";
    WriteFileAtomically(argv[3], text);
    for (;;) pause();
  }
  if (mode == "firewall-add" && argc == 4) {
    // Adds rules <tag>-0 .. <tag>-99, each through its own locked update.
    for (int i = 0; i < 100; ++i) {
      const std::string name = std::string(argv[2]) + "-" + std::to_string(i);
      if (!platform::FirewallAddRule(name, std::string(argv[3]) + "\\" + name)) return 2;
    }
    return 0;
  }
  return 100;
}
