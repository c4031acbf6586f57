#pragma once
// The sub-commands of vantrel-machine. Each takes the arguments after its own name and
// returns the process exit code.

#include <string>
#include <vector>

namespace machine {

using Args = std::vector<std::string>;

int RunReg(const Args& args);     // reg query|add|delete ...
int RunPath(const Args& args);    // path 'C:\...'
int RunFolder(const Args& args);  // folder desktop|appdata|...
int RunIpc(const Args& args);     // ipc listen|send ...
int RunLink(const Args& args);    // link show PATH
int RunUi(const Args& args);      // ui list|controls|click|text|screenshot|wait ...

struct Command {
  const char* name;
  int (*run)(const Args& args);
  const char* usage;
};

}  // namespace machine
