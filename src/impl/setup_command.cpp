/*
 * Builds the fixed key/value switches of a component setup; the keys come out in std::map order.
 */
#include "impl/setup_command.h"

namespace impl {

std::map<std::string, std::string> SetupArgumentMap(int auto_start_market) {
  std::map<std::string, std::string> arguments{
      {"install", "1"},
      {"no-create-desktop-link", "1"},
      {"no-create-start-menu-link", "1"},
  };
  // With 0 the result has four pairs, this key having an empty value; with 1 it has three.
  if (auto_start_market == 0) arguments["no-create-service"] = "";
  return arguments;
}

}  // namespace impl
