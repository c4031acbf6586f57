/*
 * Parses long options against a list of registered options, kept in registration order and found
 * by exact name. Parse resets every option to its default, then walks args from index 1. Each
 * argument goes to the free arguments, to Set with its value, or to the error list. The getters
 * return a value only under its registered type.
 */
#include "kits/cmdline/parser.h"

#include <charconv>

namespace cmdline {

namespace {

template <typename T>
std::optional<T> Convert(std::string_view text) {
  T out{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // The whole text must be a number in range. "12" gives 12, while "", "12x", " 12", "+5", and
  // "-1" for uint64_t all give nullopt.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

}  // namespace

void Parser::Add(std::string name, Value default_value) {
  // The default's alternative fixes which conversion Set applies to this option from then on.
  if (Find(name)) return;
  Value copy = default_value;
  options_.push_back(Option{std::move(name), std::move(copy), std::move(default_value), false});
}

Parser::Option* Parser::Find(std::string_view name) {
  for (Option& o : options_)
    if (o.name == name) return &o;
  return nullptr;
}

const Parser::Option* Parser::Find(std::string_view name) const {
  for (const Option& o : options_)
    if (o.name == name) return &o;
  return nullptr;
}

void Parser::Set(Option& option, std::string_view text) {
  bool ok = true;
  // The conversion follows the alternative Parse restored from the default. On failure, value and
  // given are left as they were. Text options accept anything, even an empty value.
  if (std::holds_alternative<int>(option.value)) {
    auto v = Convert<int>(text);
    if (v) option.value = *v;
    ok = v.has_value();
  } else if (std::holds_alternative<std::uint64_t>(option.value)) {
    auto v = Convert<std::uint64_t>(text);
    if (v) option.value = *v;
    ok = v.has_value();
  } else {
    option.value = std::string(text);
  }
  if (ok) {
    option.given = true;
  } else {
    errors_.push_back("option value is invalid: --" + option.name + "=" + std::string(text));
  }
}

bool Parser::Parse(const std::vector<std::string>& args) {
  errors_.clear();
  free_.clear();
  program_name_ = args.empty() ? std::string() : args[0];
  // Resetting here lets Parse run again on new args without earlier values showing through.
  for (Option& o : options_) {
    o.value = o.default_value;
    o.given = false;
  }
  bool options_ended = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and anything not starting with '-' are free arguments. After "--", every argument
    // is free, even "--x".
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      free_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg[1] != '-') {
      errors_.push_back("undefined option: " + arg);  // no short options are defined
      continue;
    }
    const std::string_view body = std::string_view(arg).substr(2);
    const size_t eq = body.find('=');
    // The name ends at the first '=': "--a=b=c" sets a to "b=c", and "--a=" gives a an empty
    // value.
    const std::string_view name = body.substr(0, eq);
    Option* option = Find(name);
    if (!option) {
      errors_.push_back("undefined option: --" + std::string(name));
      continue;
    }
    if (eq != std::string_view::npos) {
      Set(*option, body.substr(eq + 1));
    } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
      Set(*option, args[++i]);
    } else {
      errors_.push_back("option needs value: --" + option->name);
    }
  }
  return errors_.empty();
}

bool Parser::Exist(std::string_view name) const {
  const Option* o = Find(name);
  return o && o->given;
}

std::optional<int> Parser::GetInt(std::string_view name) const {
  const Option* o = Find(name);
  if (!o || !std::holds_alternative<int>(o->value)) return std::nullopt;
  return std::get<int>(o->value);
}

std::optional<std::uint64_t> Parser::GetUint64(std::string_view name) const {
  const Option* o = Find(name);
  if (!o || !std::holds_alternative<std::uint64_t>(o->value)) return std::nullopt;
  return std::get<std::uint64_t>(o->value);
}

std::optional<std::string> Parser::GetText(std::string_view name) const {
  const Option* o = Find(name);
  if (!o || !std::holds_alternative<std::string>(o->value)) return std::nullopt;
  return std::get<std::string>(o->value);
}

std::string Parser::ErrorText() const {
  std::string out;
  for (const std::string& e : errors_) out += e + "\n";
  return out;
}

}  // namespace cmdline
