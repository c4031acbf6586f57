// vantrel-pack <binary> --config FILE|--json TEXT [--upper] [-o OUT]
// Appends the configuration block to an installer binary, replacing a valid one.

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/pack/pack.h"

namespace {

constexpr const char* kUsage =
    "usage: vantrel-pack <binary> (--config FILE | --json TEXT) [--upper] [-o OUT]\n"
    "  Appends the configuration JSON and its 40-byte trailer to <binary>, replacing a\n"
    "  configuration block already there. --upper writes the MD5 in upper case; -o writes\n"
    "  the result to OUT and leaves <binary> as it is.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "vantrel-pack: %s\n", message.c_str());
  return 1;
}

// Usage errors exit with 2 and repeat the usage text; other failures exit with 1 through Fail.
int Usage(const std::string& message) {
  std::fprintf(stderr, "vantrel-pack: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pack::PackOptions options;
  std::optional<std::string> config_file;
  std::optional<std::string> json_text;
  bool have_binary = false;
  // Any argument starting with - that is not a known option is refused, and so is a second
  // positional binary. --config and --json exclude each other, and each may appear once.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the following argument as the option's value, whatever it is, and moves i past it;
    // empty when the option is the last argument.
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--config") {
      if (config_file || json_text) return Usage("give one of --config and --json, once");
      config_file = next();
      if (!config_file) return Usage("--config needs a file");
    } else if (arg == "--json") {
      if (config_file || json_text) return Usage("give one of --config and --json, once");
      json_text = next();
      if (!json_text) return Usage("--json needs a text");
    } else if (arg == "--upper") {
      options.hex_case = config::HexCase::Upper;
    } else if (arg == "-o" || arg == "--output") {
      auto out = next();
      if (!out || out->empty()) return Usage("-o needs a file");
      options.output = *out;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option " + std::string(arg));
    } else if (!have_binary) {
      options.binary = std::string(arg);
      have_binary = true;
    } else {
      return Usage("more than one binary given");
    }
  }
  if (!have_binary) return Usage("no binary given");
  if (!config_file && !json_text) return Usage("give --config FILE or --json TEXT");

  // The config file is read in binary mode through its stream buffer, so the packed JSON is
  // exactly the file's bytes.
  if (config_file) {
    std::ifstream in(*config_file, std::ios::binary);
    if (!in) return Fail("cannot open " + *config_file);
    std::ostringstream text;
    text << in.rdbuf();
    options.json = std::move(text).str();
  } else {
    options.json = *json_text;
  }
  // Checked before Pack so the message can name the config file; Pack runs the same check again.
  if (auto problem = pack::CheckJson(options.json))
    return Fail(*problem + (config_file ? " (" + *config_file + ")" : std::string()));

  std::string error;
  if (!pack::Pack(options, &error)) return Fail(error);
  return 0;
}
