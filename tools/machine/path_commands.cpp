// path and folder: the Windows side of the prefix's file system.

#include <cstdio>

#include "commands.h"
#include "platform/paths.h"

namespace machine {

// Prints the host path that a Windows path of the prefix maps to; anything other than exactly one
// argument is a usage error with status 1.
int RunPath(const Args& args) {
  if (args.size() != 1) {
    std::fputs("usage: vantrel-machine path <windows path>\n", stderr);
    return 1;
  }
  auto host = platform::ToHostPath(args[0]);
  // An empty result from ToHostPath means the path maps to no drive of the prefix; the message
  // names the kinds of path that end up here.
  if (!host) {
    std::fprintf(stderr,
                 "ERROR: \"%s\" is not a path on a drive of the prefix (relative, network and "
                 "device paths, and \"..\" above the root, are refused).\n",
                 args[0].c_str());
    return 1;
  }
  std::printf("%s\n", host->c_str());
  return 0;
}

int RunFolder(const Args& args) {
  if (args.size() != 1) {
    std::fputs("usage: vantrel-machine folder desktop|appdata|temp|programfiles|commonprograms|system\n", stderr);
    return 1;
  }
  // The name is looked up by KnownFolderByName; only a known folder is turned into its Windows
  // path and printed, and an unknown one gets the list of accepted names.
  auto folder = platform::KnownFolderByName(args[0]);
  if (!folder) {
    std::fprintf(stderr,
                 "ERROR: unknown folder \"%s\" (desktop, appdata, temp, programfiles, commonprograms, "
                 "system).\n",
                 args[0].c_str());
    return 1;
  }
  std::printf("%s\n", platform::KnownFolderPath(*folder).c_str());
  return 0;
}

}  // namespace machine
