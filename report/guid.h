#pragma once
// Random (version 4) GUIDs in their usual text form.

#include <optional>
#include <string>

namespace brevox {

// "1B4E28BA-2FA1-41D2-883F-0016D3CCA427": 36 characters, upper case; nullopt when no
// random bytes can be had.
std::optional<std::string> NewGuidText();

}  // namespace brevox
