#pragma once
// The testbed's recording fake (vantrel-fake-program) put in place of the programs the
// installer starts: regsvr32 in a folder of its own put first on PATH, the Windows 11
// context-menu program in the prefix. What each start recorded is read back per run.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_for.h"

namespace support {

struct FakeRun {
  std::string program;
  std::vector<std::string> args;
  long pid = 0;

  // "program|arg|arg..." for comparing runs at a glance.
  std::string Line() const {
    std::string text = program;
    for (const auto& arg : args) text += "|" + arg;
    return text;
  }
};

class FakePrograms {
 public:
  // `fake` is the built vantrel-fake-program; `folder` holds the PATH folder and the record.
  FakePrograms(std::filesystem::path fake, const std::filesystem::path& folder)
      : fake_(std::move(fake)), bin_(folder / "fake-bin"), record_(folder / "fake-runs.jsonl"),
        record_env_("VANTREL_FAKE_PROGRAM_RECORD", record_.string()), exit_env_("VANTREL_FAKE_PROGRAM_EXIT"),
        hang_env_("VANTREL_FAKE_PROGRAM_HANG"), path_env_("PATH") {
    std::filesystem::create_directories(bin_);
    const char* path = ::getenv("PATH");
    path_env_.Set(bin_.string() + ":" + (path ? path : "/usr/bin:/bin"));
    exit_env_.Unset();
    hang_env_.Unset();
  }

  // regsvr32 on PATH.
  bool InstallRegsvr32() const { return Place(bin_ / "regsvr32"); }
  // A program at a Windows path of the prefix.
  bool InstallAt(const std::string& windows_path) const {
    const auto host = platform::ToHostPath(windows_path);
    return host && Place(*host);
  }

  // "name=code,..." and "name,...", as the fake reads them.
  void SetExitCodes(const std::string& list) { exit_env_.Set(list); }
  void SetHanging(const std::string& list) { hang_env_.Set(list); }

  std::vector<FakeRun> Runs() const {
    std::vector<FakeRun> runs;
    for (const auto& line : ReadLines(record_)) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_object()) continue;
      runs.push_back({j.value("program", ""), j.value("args", std::vector<std::string>{}), j.value("pid", 0L)});
    }
    return runs;
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& run : Runs()) lines.push_back(run.Line());
    return lines;
  }

  // Waits until `count` starts were recorded; a generous bound only stops a broken test
  // from hanging.
  bool WaitForRuns(std::size_t count) const {
    return WaitFor([&] { return Runs().size() >= count; }, std::chrono::seconds(30));
  }

  // Ends the recorded starts of `program` that still run, so a failing test never waits
  // for a hanging fake. Only a process whose executable is still that fake is signalled.
  void EndRunning(const std::string& program) const {
    for (const auto& run : Runs()) {
      if (run.program != program || run.pid <= 0) continue;
      std::error_code ec;
      const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(run.pid) + "/exe", ec);
      if (!ec && exe.filename() == program) ::kill(static_cast<pid_t>(run.pid), SIGTERM);
    }
  }

  void ClearRuns() const {
    std::error_code ec;
    std::filesystem::remove(record_, ec);
  }

 private:
  bool Place(const std::filesystem::path& target) const {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    return std::filesystem::copy_file(fake_, target, std::filesystem::copy_options::overwrite_existing, ec);
  }

  std::filesystem::path fake_;
  std::filesystem::path bin_;
  std::filesystem::path record_;
  ScopedEnv record_env_;
  ScopedEnv exit_env_;
  ScopedEnv hang_env_;
  ScopedEnv path_env_;
};

}  // namespace support
