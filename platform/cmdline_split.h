#pragma once
// Windows command-line splitting and quoting, for handing a Windows-style argument
// string to a POSIX child as an argv vector.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits an argument string (the part after the program name) the way Windows programs
// see it:
//  - arguments are separated by blanks and tabs outside quotes; leading and trailing
//    blanks make no argument, `""` makes an empty one;
//  - a double quote toggles quoting (it is not part of the argument); inside quotes a
//    doubled quote `""` gives one literal quote and quoting goes on;
//  - 2n backslashes before a quote give n backslashes and the quote toggles quoting;
//    2n+1 backslashes before a quote give n backslashes and a literal quote;
//  - backslashes not followed by a quote are kept as they are.
// Every token follows these rules, the first one too (the program name is not part of
// the string).
std::vector<std::string> SplitCommandLine(std::string_view arguments);

// The inverse for one argument: SplitCommandLine(QuoteWindowsArgument(x)) == {x}.
// Plain arguments come back unchanged; others are quoted with their quotes and the
// backslashes before them escaped.
std::string QuoteWindowsArgument(std::string_view argument);

// Joins QuoteWindowsArgument of each argument with single blanks.
std::string JoinWindowsArguments(const std::vector<std::string>& arguments);

}  // namespace platform
