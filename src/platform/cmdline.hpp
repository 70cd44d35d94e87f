#pragma once
// The Windows command line for a program and its arguments, built so that the standard
// argument parsing (CommandLineToArgvW, the C runtime) gives back every argument unchanged:
// quotes, backslashes before quotes, blanks, tabs, empty arguments and non-ASCII letters.
// Portable so that it is tested natively as well as under Wine.

#include <string>
#include <string_view>
#include <vector>

namespace quovina::platform {

std::string quoteWindowsArgument(std::string_view argument);
std::string buildWindowsCommandLine(const std::string& program, const std::vector<std::string>& args);
// The C runtime's parsing of a command line, for tests and for programs reading their own.
std::vector<std::string> splitWindowsCommandLine(std::string_view commandLine);

}  // namespace quovina::platform
