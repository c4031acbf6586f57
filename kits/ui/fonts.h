#pragma once
// The fonts of the windows. Every face name of the layouts ("微软雅黑", "Microsoft YaHei")
// is drawn with one CJK font of the system, face 0 of its file; Latin-only fonts such as
// DejaVu lack the UI texts' characters and are only the last resort.

#include <filesystem>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

typedef struct _TTF_Font TTF_Font;

namespace ui {

// The candidates in order of preference.
const std::vector<std::filesystem::path>& DefaultFontFiles();
// The first candidate that exists as a regular file.
std::optional<std::filesystem::path> FindFontFile(const std::vector<std::filesystem::path>& candidates);

// Opened faces by pixel size and style. UI thread only.
class FontCache {
 public:
  FontCache() = default;
  ~FontCache();
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  // nullptr when no font file exists or it does not open (said once in the log).
  TTF_Font* Get(int pixel_size, bool bold, bool italic, bool underline);
  void Clear();
  // Looks for the font file again at the next Get (tests change the candidates).
  void SetCandidates(std::vector<std::filesystem::path> candidates);

 private:
  bool Ready();

  std::optional<std::vector<std::filesystem::path>> candidates_;
  bool looked_up_ = false;
  bool ttf_ready_ = false;
  std::optional<std::filesystem::path> file_;
  std::map<std::tuple<int, bool, bool, bool>, TTF_Font*> fonts_;
};

}  // namespace ui
