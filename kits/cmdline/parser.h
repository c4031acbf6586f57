#pragma once
// A small long-option parser over argv. Options are registered with a type and a default;
// "--name=value" and "--name value" set them (every option takes a value), names match
// exactly. Problems are collected as error texts and never stop the parse: an option
// with a problem simply stays not given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cmdline {

class Parser {
 public:
  using Value = std::variant<int, std::uint64_t, std::string>;

  // Registers an option; a second registration of the same name is ignored.
  void Add(std::string name, Value default_value);

  // args[0] is the program name. True when no error was recorded.
  bool Parse(const std::vector<std::string>& args);

  bool Exist(std::string_view name) const;  // given on the command line
  // The value (the default when not given); nullopt for an unknown name or another type.
  std::optional<int> GetInt(std::string_view name) const;
  std::optional<std::uint64_t> GetUint64(std::string_view name) const;
  std::optional<std::string> GetText(std::string_view name) const;

  const std::string& ProgramName() const { return program_name_; }
  const std::vector<std::string>& FreeArguments() const { return free_; }
  const std::vector<std::string>& Errors() const { return errors_; }
  // All error texts, one per line.
  std::string ErrorText() const;

 private:
  struct Option {
    std::string name;
    Value value;
    Value default_value;
    bool given = false;
  };
  Option* Find(std::string_view name);
  const Option* Find(std::string_view name) const;
  void Set(Option& option, std::string_view text);

  std::vector<Option> options_;  // registration order
  std::string program_name_;
  std::vector<std::string> free_;
  std::vector<std::string> errors_;
};

}  // namespace cmdline
