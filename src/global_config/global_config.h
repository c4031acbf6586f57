#pragma once
// GlobalConfig: the one process-wide configuration record. It holds the install
// configuration (embedded block or "from-source"), the command-line options laid over
// it, the derived folders and the run results. It is filled on the main thread before
// any other thread starts; afterwards each field is written only by its owner.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "global_config/install_config.h"
#include "kits/cmdline/parser.h"

namespace config {

struct CarouselEntry {
  bool ready = false;
  std::string url;
  std::string local_file;  // Windows path, empty until downloaded
};

class GlobalConfig : public InstallConfig {
 public:
  // The process-wide record.
  static GlobalConfig& Get();

  // Registers the option table. Tests make their own records.
  GlobalConfig();
  GlobalConfig(const GlobalConfig&) = delete;
  GlobalConfig& operator=(const GlobalConfig&) = delete;

  // Parses the process's arguments (argv[0] first) into the option table.
  void SetCommandLine(const std::vector<std::string>& args);

  // Configuration source and document, install-location rules, options, "rid", the
  // version log line and, when the product is not installed, "ChannelId" and
  // "InstallSource".
  void Init();
  // Init with the installed state given (tests; Init asks IsProductInstalled).
  void Init(bool product_installed);
  void InitInstallConfig();
  // Reads the block appended to the running executable into the raw configuration.
  void ReadInstallConfig();
  // The same from a given file (the running executable in production).
  void ReadInstallConfigFrom(const std::filesystem::path& file);
  // Writes the given options over the record.
  void ParseCmd();

  // An app asked for this install (and is the target of the final start).
  bool IsAppRequest() const;
  bool IsSdkSource() const;

  std::string ExperimentId() const;
  void SetExperimentId(std::string id);

  cmdline::Parser cmd;

  std::optional<int> auto_authorize = 0;
  bool full_install = false;
  bool disable_self_update = false;
  bool show_install_tips = false;

  // Run result and exit code, with its four detail codes; the worker writes, others read.
  std::atomic<int> error_code{0};
  std::array<std::atomic<int>, 4> sub_codes{};

  char recommended_drive = 0;
  std::vector<char> fast_drives;
  std::string download_directory;  // Windows paths
  std::string install_directory;
  std::string data_directory;

  bool agreement_accepted = false;
  std::vector<CarouselEntry> carousel;
  bool desktop_option_touched = false;

  std::string sdk_product;
  int install_ui = 0;
  int engine_type = 0;
  int install_action = 0;

  std::string raw_config;
  std::string raw_config_copy;
  std::string rid;
  std::string window_config;

  std::chrono::system_clock::time_point start_time{};

  // What the error report tells of the run. The worker writes it and the wrapper may
  // report it while the worker still runs (after a time-out), hence the lock.
  struct RunDetail {
    std::string current_component;
    std::string failing_item;
    std::string failing_item_md5;
    std::chrono::milliseconds duration{0};
  };
  RunDetail Detail() const;
  void SetCurrentComponent(std::string name);
  void SetFailingItem(std::string item);
  void SetFailingItem(std::string item, std::string md5);
  void SetDuration(std::chrono::milliseconds duration);

 private:
  void ApplyInstallLocation();
  void SetRawConfig(std::string text);

  mutable std::mutex lock_;  // guards experiment_id_ and detail_
  std::string experiment_id_;
  RunDetail detail_;
};

}  // namespace config
