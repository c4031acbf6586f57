// The installer's command line: a Windows argument string split into arguments, then the
// option parser with options of every kind the installer registers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "kits/cmdline/parser.h"
#include "platform/cmdline_split.h"

namespace {

// Every name in these lists is registered with a default of 0 or empty text, and the checks after
// parsing loop over the same lists.
const char* const kIntOptions[] = {"mode", "client-type", "install-ui"};
const char* const kUint64Options[] = {"force-channel"};
const char* const kTextOptions[] = {"app-id", "from-source", "pseudo-protocol"};

// True when any piece holds a NUL byte; such inputs skip the join-and-split round trip.
bool HasNul(const std::vector<std::string>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(),
                     [](const std::string& piece) { return piece.find('\0') != std::string::npos; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> pieces = platform::SplitCommandLine(line);

  if (!HasNul(pieces)) {
    const std::string joined = platform::JoinWindowsArguments(pieces);
    FUZZ_CHECK(platform::SplitCommandLine(joined) == pieces, "joined arguments split back to the same arguments");
  }

  cmdline::Parser parser;
  for (const char* name : kIntOptions) parser.Add(name, 0);
  for (const char* name : kUint64Options) parser.Add(name, std::uint64_t{0});
  for (const char* name : kTextOptions) parser.Add(name, std::string());

  // args[0] is a fixed program name, so the fuzzed pieces reach the parser as the arguments after
  // it.
  std::vector<std::string> args{"vantrel-installer.exe"};
  args.insert(args.end(), pieces.begin(), pieces.end());
  const bool ok = parser.Parse(args);
  FUZZ_CHECK(ok == parser.Errors().empty(), "the parse result matches the recorded errors");
  FUZZ_CHECK(parser.ProgramName() == args[0], "the program name is the first argument");
  // The bound is strict because args[0], the program name, is never a free argument.
  FUZZ_CHECK(parser.FreeArguments().size() < args.size(), "free arguments come from the arguments");

  // Each option keeps its kind whether given or not; an option not given keeps its default.
  for (const char* name : kIntOptions) {
    // The getter of the option's own kind must return a value, and a getter of another kind must
    // return nothing.
    FUZZ_CHECK(parser.GetInt(name).has_value() && !parser.GetText(name), "an int option reads as int");
    if (!parser.Exist(name)) FUZZ_CHECK(*parser.GetInt(name) == 0, "an int option not given keeps its default");
  }
  for (const char* name : kUint64Options) {
    FUZZ_CHECK(parser.GetUint64(name).has_value() && !parser.GetInt(name), "a uint64 option reads as uint64");
    if (!parser.Exist(name)) FUZZ_CHECK(*parser.GetUint64(name) == 0, "a uint64 option not given keeps its default");
  }
  for (const char* name : kTextOptions) {
    FUZZ_CHECK(parser.GetText(name).has_value() && !parser.GetUint64(name), "a text option reads as text");
    if (!parser.Exist(name)) FUZZ_CHECK(parser.GetText(name)->empty(), "a text option not given keeps its default");
  }

  // A second parse of the same arguments starts afresh and ends alike.
  const std::vector<std::string> errors = parser.Errors();
  // Copies are kept because Parse runs again below; the comparison holds only if the second Parse
  // replaces errors and free arguments instead of appending to them.
  const std::vector<std::string> free = parser.FreeArguments();
  FUZZ_CHECK(parser.Parse(args) == ok && parser.Errors() == errors && parser.FreeArguments() == free,
             "parsing again gives the same result");
  return 0;
}
