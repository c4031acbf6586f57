#pragma once
// The parsed machine.json of the prefix, for the readers of its sections.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// null when the prefix has no machine.json; null with *error set when it is not JSON.
nlohmann::json ReadMachineDocument(std::string* error);

// "<prefix>/machine.json: malformed machine description: <what>".
std::string MachineDocumentError(std::string_view what);

}  // namespace platform
