// reg query|add|delete: the prefix's registry in the style of the Windows command.

#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace machine {
namespace {

using platform::Hive;
using platform::RegistryKey;
using platform::RegType;
using platform::RegValue;

// Error and syntax messages go to stderr with status 1; kDone and kCanceled are printed to stdout,
// and a cancel still returns 1.
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";
constexpr const char* kInvalidKey = "ERROR: Invalid key name.";
constexpr const char* kInvalidSyntax = "ERROR: Invalid syntax.";
constexpr const char* kStoreFailed = "ERROR: The registry of the prefix could not be changed.";
constexpr const char* kDone = "The operation completed successfully.";
constexpr const char* kCanceled = "The operation was canceled by the user.";

constexpr const char* kUsage =
    "vantrel-machine reg query <KEY> [/v Name | /ve] [/s]\n"
    "vantrel-machine reg add <KEY> [/v Name | /ve] [/t Type] [/d Data] [/f]\n"
    "vantrel-machine reg delete <KEY> [/v Name | /ve | /va] [/f]\n"
    "\n"
    "  KEY    HKLM|HKCU|HKCR (or HKEY_LOCAL_MACHINE, ...) followed by \\SubKey\\...\n"
    "  /v     the named value; /ve the default (unnamed) value; /va every value of the key\n"
    "  /s     query the key and all its subkeys\n"
    "  /t     REG_SZ (default), REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY\n"
    "  /d     data: text; decimal or 0x hex for REG_DWORD and REG_QWORD; hex digits for REG_BINARY\n"
    "  /f     do not ask before overwriting or deleting\n";

// Prints one message and returns status 1, so callers can end with return Error(...).
int Error(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  return 1;
}

int SyntaxError() {
  std::fprintf(stderr, "%s\nType \"vantrel-machine reg /?\" for usage.\n", kInvalidSyntax);
  return 1;
}


// A parsed KEY argument: the hive plus the path below it, empty for the hive root itself.
struct KeyName {
  Hive hive;
  std::string path;  // below the hive, without a trailing backslash
};

const char* HiveName(Hive hive) {
  switch (hive) {
    case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case Hive::CurrentUser: return "HKEY_CURRENT_USER";
    case Hive::ClassesRoot: return "HKEY_CLASSES_ROOT";
  }
  return "";
}

std::optional<KeyName> ParseKey(std::string_view text) {
  const auto slash = text.find('\\');
  auto hive = platform::ParseHive(text.substr(0, slash));
  if (!hive) return std::nullopt;
  std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  // The registry refuses empty components itself; check here too so a query of a
  // malformed name says so instead of "not found".
  if (!path.empty() && (path.front() == '\\' || path.find("\\\\") != std::string_view::npos))
    return std::nullopt;
  // Text that had characters after the hive's backslash but left an empty path is refused: HKLM
  // followed by two backslashes keeps one as the path, loses it as trailing and ends here, whereas
  // HKLM with a single backslash is the root.
  if (slash != std::string_view::npos && path.empty() && text.size() > slash + 1) return std::nullopt;
  return KeyName{*hive, std::string(path)};
}

// The name as printed in output, e.g. HKEY_CURRENT_USER\Software, or just the hive name for the
// root.
std::string FullName(Hive hive, const std::string& path) {
  return path.empty() ? std::string(HiveName(hive)) : std::string(HiveName(hive)) + "\\" + path;
}

// Lower-case hex with a 0x prefix, e.g. 31 becomes 0x1f; 32 characters hold any 64-bit value in
// base 16, so to_chars always has room.
std::string Hex(std::uint64_t value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, 16);
  (void)ec;
  return "0x" + std::string(buffer, end);
}

// Text types print as stored and numbers in hex. Binary and untyped data print as two upper-case
// hex digits per byte, e.g. bytes 0x0A 0xFF print as 0AFF, and no bytes give an empty field.
std::string FormatData(const RegValue& value) {
  switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      return value.text;
    case RegType::Dword:
    case RegType::Qword:
      return Hex(value.number);
    case RegType::Binary:
    case RegType::None: {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      std::string out;
      for (std::uint8_t b : value.bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
      }
      return out;
    }
  }
  return {};
}

// The unnamed value, stored under the empty name, shows as (Default) in listings and prompts.
std::string DisplayName(const std::string& name) { return name.empty() ? "(Default)" : name; }

// One indented line per value, with name, type and data separated by four spaces.
std::string ValueLine(const RegValue& value) {
  return "    " + DisplayName(value.name) + "    " + platform::RegTypeName(value.type) + "    " +
         FormatData(value) + "\n";
}

// The parsed switches of one reg operation.
struct Options {
  // Holds an empty string for /ve, so later code tells the default value from no value by
  // has_value, not by emptiness.
  std::optional<std::string> value;  // /v Name, or "" for /ve
  bool all_values = false;           // /va
  bool recursive = false;            // /s
  std::optional<std::string> type;   // /t
  std::optional<std::string> data;   // /d
  bool force = false;                // /f
};

// `allowed` lists the switches the operation takes, e.g. {"v", "ve", "s"}.
std::optional<Options> ParseOptions(const Args& args, std::size_t from,
                                    std::initializer_list<std::string_view> allowed) {
  // Every argument from `from` on must be a switch starting with / or -, matched
  // case-insensitively against `allowed`; a stray word, an unknown or repeated switch, or a switch
  // missing its argument makes the whole parse fail.
  Options options;
  bool seen_v = false, seen_ve = false, seen_va = false;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return std::nullopt;
    const std::string name = platform::AsciiLower(std::string_view(arg).substr(1));
    bool ok = false;
    for (std::string_view a : allowed) ok = ok || a == name;
    if (!ok) return std::nullopt;
    // Consumes the next argument as the switch's value whatever it looks like, so /v /f names a
    // value called /f; it fails when the slot is already filled or no argument follows.
    auto take = [&](std::optional<std::string>& slot) {
      if (slot || i + 1 >= args.size()) return false;
      slot = args[++i];
      return true;
    };
    if (name == "v") {
      if (seen_v) return std::nullopt;
      seen_v = true;
      if (!take(options.value)) return std::nullopt;
    } else if (name == "ve") {
      if (seen_ve) return std::nullopt;
      seen_ve = true;
      if (options.value) return std::nullopt;
      options.value = std::string();
    } else if (name == "va") {
      if (seen_va) return std::nullopt;
      seen_va = options.all_values = true;
    } else if (name == "s") {
      if (options.recursive) return std::nullopt;
      options.recursive = true;
    } else if (name == "t") {
      if (!take(options.type)) return std::nullopt;
    } else if (name == "d") {
      if (!take(options.data)) return std::nullopt;
    } else if (name == "f") {
      if (options.force) return std::nullopt;
      options.force = true;
    }
  }
  // /v, /ve and /va exclude one another.
  if (int(seen_v) + int(seen_ve) + int(seen_va) > 1) return std::nullopt;
  return options;
}

// Asks on stdout and reads one line from stdin; only y or yes, in any case, agrees. End of input
// counts as no, so a run with no input cancels instead of changing anything.
bool Confirm(const std::string& question) {
  std::fputs(question.c_str(), stdout);
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::fputs("\n", stdout);  // no answer: end the prompt line
    return false;
  }
  const std::string a = platform::AsciiLower(answer);
  return a == "y" || a == "yes";
}

// Accepts decimal, or hex after a 0x or 0X prefix; the whole text must be consumed and must not
// exceed max. E.g. 0x1F gives 31, 4294967296 fails against the REG_DWORD max, and 0x alone stays
// decimal and fails on the x.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc() || ptr != end || value > max) return std::nullopt;
  return value;
}

// Needs an even count of hex digits, two per byte in order: 0AFF gives {0x0A, 0xFF}, 0AF fails,
// and an empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t byte = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    if (ec != std::errc() || ptr != text.data() + i + 2) return std::nullopt;
    out.push_back(byte);
  }
  return out;
}

// One key block of a query: its full name and value lines.
std::string KeyBlock(const RegistryKey& key) {
  std::string out = FullName(key.hive(), key.path()) + "\n";
  for (const RegValue& value : key.Values()) out += ValueLine(value);
  return out;
}

// Path of a direct subkey, with no leading backslash when the parent is the hive root.
std::string ChildPath(const RegistryKey& key, const std::string& sub) {
  return key.path().empty() ? sub : key.path() + "\\" + sub;
}

// Pre-order walk of a key and its subkeys (subkeys in name order).
template <typename Visit>
void Walk(const RegistryKey& key, Visit&& visit) {
  visit(key);
  // A subkey that fails to open is skipped together with its subtree instead of ending the walk.
  for (const std::string& sub : key.SubKeys())
    if (auto child = RegistryKey::Open(key.hive(), ChildPath(key, sub))) Walk(*child, visit);
}

// There are four shapes of output. /s with /v or /ve lists each key of the tree holding the value
// plus a match count; /s alone prints every key's block. /v or /ve alone prints one value, and no
// switch prints the key's values followed by the full names of its direct subkeys.
int Query(const KeyName& name, const Options& options) {
  auto key = RegistryKey::Open(name.hive, name.path);
  if (!key) return Error(kNotFound);
  std::string out;
  if (options.recursive && options.value) {
    // Every key of the tree that holds the value.
    int matches = 0;
    out += "\n";
    Walk(*key, [&](const RegistryKey& k) {
      if (auto value = k.Get(*options.value)) {
        out += FullName(k.hive(), k.path()) + "\n" + ValueLine(*value) + "\n";
        ++matches;
      }
    });
    // A search with no match is an error, like a missing key.
    if (matches == 0) return Error(kNotFound);
    out += "End of search: " + std::to_string(matches) + " match(es) found.\n";
  } else if (options.recursive) {
    out += "\n";
    Walk(*key, [&](const RegistryKey& k) { out += KeyBlock(k) + "\n"; });
  } else if (options.value) {
    auto value = key->Get(*options.value);
    // /ve on a key without a default value is not an error, because the placeholder line below
    // stands in for it; a missing named value is an error.
    if (!value && !options.value->empty()) return Error(kNotFound);
    out += "\n" + FullName(key->hive(), key->path()) + "\n";
    out += value ? ValueLine(*value) : "    (Default)    REG_SZ    (value not set)\n";
    out += "\n";
  } else {
    out += "\n" + KeyBlock(*key) + "\n";
    for (const std::string& sub : key->SubKeys()) out += FullName(key->hive(), ChildPath(*key, sub)) + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Without /v or /ve only the key is created, so /t or /d given alone is a syntax error. The type
// defaults to REG_SZ, and empty data gives an empty string, zero, or no bytes.
int Add(const KeyName& name, const Options& options) {
  if (!options.value && (options.type || options.data)) return SyntaxError();
  std::optional<RegValue> value;
  if (options.value) {
    const auto type = platform::ParseRegType(options.type.value_or("REG_SZ"));
    // REG_NONE is refused here along with names ParseRegType does not know.
    if (!type || *type == RegType::None) {
      std::fprintf(stderr, "ERROR: Invalid type \"%s\".\n", options.type->c_str());
      return 1;
    }
    value.emplace();
    value->name = *options.value;
    value->type = *type;
    const std::string data = options.data.value_or("");
    switch (*type) {
      case RegType::Sz:
      case RegType::ExpandSz:
        value->text = data;
        break;
      case RegType::Dword:
      case RegType::Qword: {
        // REG_DWORD data must fit 32 bits, e.g. 0xFFFFFFFF passes and 0x100000000 fails; REG_QWORD
        // takes any 64-bit value.
        const std::uint64_t max = *type == RegType::Dword ? 0xFFFFFFFFull : ~0ull;
        auto number = data.empty() ? std::optional<std::uint64_t>(0) : ParseNumber(data, max);
        if (!number) {
          std::fprintf(stderr, "ERROR: Invalid data \"%s\" for %s.\n", data.c_str(), platform::RegTypeName(*type));
          return 1;
        }
        value->number = *number;
        break;
      }
      case RegType::Binary:
      case RegType::None: {
        auto bytes = ParseHexBytes(data);
        if (!bytes) {
          std::fprintf(stderr, "ERROR: Invalid data \"%s\" for REG_BINARY.\n", data.c_str());
          return 1;
        }
        value->bytes = std::move(*bytes);
        break;
      }
    }
  }
  // The overwrite question is asked only when the key already exists and holds a value of that
  // name; with /f, or for a new value, the value is written without asking.
  if (value && !options.force) {
    if (auto existing = RegistryKey::Open(name.hive, name.path); existing && existing->Get(value->name)) {
      if (!Confirm("Value " + DisplayName(value->name) + " exists, overwrite(Yes/No)? ")) {
        std::puts(kCanceled);
        return 1;
      }
    }
  }
  // Create is called whether or not the key exists; failing to create it or to store the value
  // both report kStoreFailed.
  auto key = RegistryKey::Create(name.hive, name.path);
  if (!key) return Error(kStoreFailed);
  if (value && !key->Set(*value)) return Error(kStoreFailed);
  std::puts(kDone);
  return 0;
}

// The key must exist before anything is asked. /v deletes one value and /va deletes every value of
// the key. With neither, the key and its whole subtree go, after confirmation unless /f is given.
int Delete(const KeyName& name, const Options& options) {
  // A hive root (HKCR included) is never deleted as a whole.
  if (!options.value && !options.all_values && name.path.empty()) return Error(kInvalidKey);
  auto key = RegistryKey::Open(name.hive, name.path);
  if (!key) return Error(kNotFound);
  const std::string full = FullName(key->hive(), key->path());
  if (options.value) {
    if (!key->Get(*options.value)) return Error(kNotFound);
    if (!options.force && !Confirm("Delete the registry value " + DisplayName(*options.value) + " (Yes/No)? ")) {
      std::puts(kCanceled);
      return 1;
    }
    if (!key->DeleteValue(*options.value)) return Error(kNotFound);
  } else if (options.all_values) {
    if (!options.force && !Confirm("Delete all values under the registry key " + full + " (Yes/No)? ")) {
      std::puts(kCanceled);
      return 1;
    }
    for (const RegValue& value : key->Values())
      if (!key->DeleteValue(value.name)) return Error(kStoreFailed);
  } else {
    if (!options.force && !Confirm("Permanently delete the registry key " + full + " (Yes/No)? ")) {
      std::puts(kCanceled);
      return 1;
    }
    // A failed tree delete is reported as not found, even though the key was opened just above.
    if (!platform::DeleteKeyTree(name.hive, name.path)) return Error(kNotFound);
  }
  std::puts(kDone);
  return 0;
}

}  // namespace

// Help is given only for the single argument /?, -? or --help. Otherwise the operation, in any
// case, and KEY come first. A bad option is reported before a bad key, even though the key is
// parsed first.
int RunReg(const Args& args) {
  if (args.size() == 1 && (args[0] == "/?" || args[0] == "-?" || args[0] == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() < 2) return SyntaxError();
  const std::string op = platform::AsciiLower(args[0]);
  auto key = ParseKey(args[1]);
  std::optional<Options> options;
  // Each operation passes only the switches it takes, so e.g. /s on add or /va on query is a
  // syntax error.
  if (op == "query") options = ParseOptions(args, 2, {"v", "ve", "s"});
  else if (op == "add") options = ParseOptions(args, 2, {"v", "ve", "t", "d", "f"});
  else if (op == "delete") options = ParseOptions(args, 2, {"v", "ve", "va", "f"});
  else return SyntaxError();
  if (!options) return SyntaxError();
  if (!key) {
    std::fprintf(stderr, "%s\nType \"vantrel-machine reg /?\" for usage.\n", kInvalidKey);
    return 1;
  }
  if (op == "query") return Query(*key, *options);
  if (op == "add") return Add(*key, *options);
  return Delete(*key, *options);
}

}  // namespace machine
