#pragma once
// The skin of the process: the layouts and images of a zip held in memory (the
// ("ZIPRES", 102) resource). Names are compared without regard to ASCII case and with
// '\' taken as '/', the way the Windows resource zip was addressed.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

using Bytes = std::vector<std::uint8_t>;

class SkinArchive {
 public:
  // Every regular entry of the zip. A damaged zip keeps the entries read before the
  // damage and sets *error; an empty or unreadable one gives an empty archive.
  static SkinArchive Read(std::span<const std::uint8_t> zip, std::string* error);

  const Bytes* Find(std::string_view name) const;
  std::size_t Count() const { return files_.size(); }
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, Bytes> files_;  // by folded name
};

// Replaces the process's skin with the files of `zip` (copied). True when the zip was
// read whole; otherwise *error says what went wrong, and whatever could be read stays.
bool SetResourceZip(std::span<const std::uint8_t> zip, std::string* error = nullptr);
// Forgets the skin (windows created afterwards have no layout).
void ClearSkin();

// The current skin; never null (an empty archive when none was set).
std::shared_ptr<const SkinArchive> CurrentSkin();

// Folded form of a skin name: ASCII lower case, '/' separators, no leading "./" or "/".
std::string FoldSkinName(std::string_view name);

}  // namespace ui
