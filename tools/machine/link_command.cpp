// link show: what a shortcut starts.

#include <cstdio>

#include "commands.h"
#include "platform/shell.h"

namespace machine {

int RunLink(const Args& args) {
  if (args.size() != 2 || args[0] != "show") {
    std::fputs("usage: vantrel-machine link show <link path>\n", stderr);
    return 1;
  }
  const auto link = platform::ReadShellLink(args[1]);
  if (!link) {
    std::fprintf(stderr, "ERROR: \"%s\" is not a shortcut (missing, unreadable or not a link file).\n",
                 args[1].c_str());
    return 1;
  }
  // Target, arguments, description and icon ("path,index"; empty when none), one a line.
  std::printf("%s\n%s\n%s\n", link->target.c_str(), link->arguments.c_str(), link->description.c_str());
  if (link->icon_path.empty()) {
    std::printf("\n");
  } else {
    std::printf("%s,%d\n", link->icon_path.c_str(), link->icon_index);
  }
  return 0;
}

}  // namespace machine
