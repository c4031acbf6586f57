// vantrel-machine: inspects and changes the machine prefix ($VANTREL_PREFIX).

#include <cstdio>
#include <string_view>

#include "commands.h"

namespace {

// New sub-commands get a row here.
constexpr machine::Command kCommands[] = {
    {"reg", machine::RunReg, "reg query|add|delete <KEY> [options]   (reg /? for details)"},
    {"path", machine::RunPath, "path <windows path>                     host path of a Windows path"},
    {"folder", machine::RunFolder,
     "folder desktop|appdata|temp|programfiles|commonprograms|system   Windows path of a known folder"},
    {"ipc", machine::RunIpc,
     "ipc listen TYPE [--seconds N] | ipc send TYPE JSON   watch or poke the IPC channel of a client type"},
    {"link", machine::RunLink,
     "link show <link path>                   target, arguments, description and icon of a shortcut"},
    {"ui", machine::RunUi, "ui list|controls|click|text|screenshot|wait ...   the open windows (ui --help)"},
};

// Writes the usage line and then one indented line per kCommands row, in table order, so a new row
// appears in the help without any other change.
void PrintUsage(std::FILE* to) {
  std::fputs("usage: vantrel-machine <command> [arguments]\n", to);
  for (const auto& command : kCommands) std::fprintf(to, "  %s\n", command.usage);
}

}  // namespace

// Exit status is 0 for help, whatever the chosen command returns, or 1 when no command is given or
// the name matches no row.
int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 1;
  }
  const std::string_view name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  for (const auto& command : kCommands) {
    // Names match exactly and case-sensitively, and the first matching row wins; the command gets
    // only the arguments after its name, e.g. "vantrel-machine path C:\x" hands RunPath the
    // one-element list {"C:\x"}.
    if (name == command.name) return command.run(machine::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "vantrel-machine: unknown command \"%s\"\n", argv[1]);
  PrintUsage(stderr);
  return 1;
}
