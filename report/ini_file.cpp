/*
 * Each read loads the whole file into lines and scans them top to bottom; each write loads the
 * lines, edits them in memory and writes the full text back. Section headers are matched after the
 * same normalisation that is used when writing them, so a name with line breaks or outer blanks
 * finds its header again.
 */
#include "report/ini_file.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/text.h"

namespace brevox {
namespace fs = std::filesystem;

namespace {

std::string Trim(std::string_view text) { return std::string(platform::TrimAscii(text)); }

// Splits on LF and drops one CR before it, so CR LF and LF files read alike; "a" CR LF "b" LF
// gives "a" and "b" with no empty last line. A missing file gives no lines.
std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  if (!in) return lines;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// "[name]" gives name; nullopt for any other line. The name runs to the line's last "]",
// so a name holding "]" reads back whole.
std::optional<std::string> SectionName(const std::string& line) {
  const std::string trimmed = Trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[') return std::nullopt;
  const auto close = trimmed.rfind(']');
  if (close == 0) return std::nullopt;
  return Trim(std::string_view(trimmed).substr(1, close - 1));
}

// A section name as a header line keeps it and SectionName reads it back: line breaks
// become blanks, and blanks at the ends, which the reader drops, go.
std::string SectionLabel(std::string_view section) {
  std::string label(section);
  for (char& c : label) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return Trim(label);
}

struct KeyLine {
  std::string key;
  std::string value;
};

std::optional<KeyLine> ParseKeyLine(const std::string& line) {
  const auto equals = line.find('=');
  if (equals == std::string::npos) return std::nullopt;
  return KeyLine{Trim(std::string_view(line).substr(0, equals)), Trim(std::string_view(line).substr(equals + 1))};
}

}  // namespace

std::optional<std::string> ReadProfileString(const fs::path& file, std::string_view section, std::string_view key,
                                             std::size_t max_chars) {
  const std::string label = SectionLabel(section);
  bool in_section = false;
  for (const std::string& line : ReadLines(file)) {
    if (auto name = SectionName(line)) {
      // A repeated header reopens the section, so the first matching key in any copy of it wins.
      in_section = platform::EqualsNoCase(*name, label);
      continue;
    }
    if (!in_section) continue;
    // Lines without "=" inside the section are skipped.
    if (auto pair = ParseKeyLine(line); pair && platform::EqualsNoCase(pair->key, key)) return pair->value.substr(0, max_chars);
  }
  return std::nullopt;
}

std::int64_t ReadProfileInt(const fs::path& file, std::string_view section, std::string_view key) {
  const auto value = ReadProfileString(file, section, key);
  if (!value) return 0;
  std::size_t i = 0;
  bool negative = false;
  // Example: "-42abc" gives -42, "abc" gives 0.
  if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) negative = (*value)[i++] == '-';
  std::int64_t number = 0;
  for (; i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i])); ++i) {
    if (number > (INT64_MAX - 9) / 10) break;  // stays at the largest value it reached
    number = number * 10 + ((*value)[i] - '0');
  }
  return negative ? -number : number;
}

bool WriteProfileString(const fs::path& file, std::string_view section, std::string_view key,
                        std::string_view value) {
  std::vector<std::string> lines = ReadLines(file);
  const std::string entry = std::string(key) + "=" + std::string(value);
  const std::string label = SectionLabel(section);
  bool in_section = false;
  std::optional<std::size_t> section_end;  // the line after the section's last key line
  bool done = false;
  // Stops at the first matching key; later duplicates of it stay as they were.
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    if (auto name = SectionName(lines[i])) {
      in_section = platform::EqualsNoCase(*name, label);
      // Starts the insert point right below the header, so a key added to an empty section lands
      // directly under it; with the section repeated, the last copy gets the key.
      if (in_section) section_end = i + 1;
      continue;
    }
    if (!in_section) continue;
    if (auto pair = ParseKeyLine(lines[i])) {
      if (platform::EqualsNoCase(pair->key, key)) {
        lines[i] = entry;
        done = true;
      } else {
        // Only key lines move the insert point, so other lines after the last key stay below the
        // new entry: [A], x=1, blank, [B] plus y gives [A], x=1, y=..., blank, [B].
        section_end = i + 1;
      }
    }
  }
  if (!done) {
    if (section_end) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*section_end), entry);
    } else {
      lines.push_back("[" + label + "]");
      lines.push_back(entry);
    }
  }
  std::string text;
  // Every line, the last one too, ends in CR LF.
  for (const std::string& line : lines) text += line + "\r\n";
  std::error_code ec;
  // A failure to create the folders is left to show up as a failed write.
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  return platform::WriteFileAtomically(file, text) == 0;
}

}  // namespace brevox
