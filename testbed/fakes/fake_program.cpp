// vantrel-fake-program: a stand-in for the system and product programs the installer
// starts (regsvr32, the Windows 11 context-menu program). Copied into place under the
// name it is to stand for, it records how it was started and exits as told.
//
//   VANTREL_FAKE_PROGRAM_RECORD  file to append one JSON line per start to:
//                                {"args":[...],"pid":N,"program":"<own file name>"}
//   VANTREL_FAKE_PROGRAM_EXIT    "name=code,...": exit code per program name (default 0)
//   VANTREL_FAKE_PROGRAM_HANG    "name,...": these never exit by themselves; they end when
//                                killed or when their parent process is gone

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

// The items of a comma-separated list.
bool ListHas(const char* list, std::string_view name, std::string* value = nullptr) {
  if (!list) return false;
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    std::string_view item_value;
    if (const auto eq = item.find('='); eq != std::string_view::npos) {
      item_value = item.substr(eq + 1);
      item = item.substr(0, eq);
    }
    if (item == name) {
      if (value) *value = std::string(item_value);
      return true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

void Record(const std::string& name, int argc, char** argv) {
  const char* record = std::getenv("VANTREL_FAKE_PROGRAM_RECORD");
  if (!record || !*record) return;
  nlohmann::json line{{"program", name}, {"pid", static_cast<long>(getpid())}, {"args", nlohmann::json::array()}};
  for (int i = 1; i < argc; ++i) line["args"].push_back(argv[i]);
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int fd = open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write with O_APPEND: lines of programs running at once never interleave.
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = std::filesystem::path(argc > 0 ? argv[0] : "").filename().string();
  Record(name, argc, argv);
  if (ListHas(std::getenv("VANTREL_FAKE_PROGRAM_HANG"), name)) {
    const pid_t parent = getppid();
    while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 1;
  }
  std::string code;
  if (ListHas(std::getenv("VANTREL_FAKE_PROGRAM_EXIT"), name, &code)) return std::atoi(code.c_str());
  return 0;
}
