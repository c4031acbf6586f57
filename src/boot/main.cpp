/*
 * Sets a UTF-8 character locale, copies argv into strings and runs the whole installer through
 * WinMain with the default services.
 */
#include <clocale>
#include <string>
#include <vector>

#include "boot/startup.h"
#include "global_config/global_config.h"

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::vector<std::string> args(argv, argv + argc);
  boot::StartupServices services;
  return boot::WinMain(services, config::GlobalConfig::Get(), args);
}
