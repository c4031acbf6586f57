// registry_writer <tag> <count>: writes <count> values "<tag>-<i>" = i into
// HKLM\SOFTWARE\Shared and one subkey per value under HKCU\SOFTWARE\Shared\<tag>.
// Exit 0 only when every write succeeded.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string tag = argv[1];
  const int count = std::atoi(argv[2]);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, "SOFTWARE\\Shared");
    if (!key || !key->SetQword(tag + "-" + std::to_string(i), i)) ++failures;
    auto sub = platform::RegistryKey::Create(platform::Hive::CurrentUser,
                                             "SOFTWARE\\Shared\\" + tag + "\\" + std::to_string(i));
    if (!sub || !sub->SetText("", tag)) ++failures;
  }
  if (failures) std::fprintf(stderr, "%d writes failed\n", failures);
  return failures == 0 ? 0 : 1;
}
