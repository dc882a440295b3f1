#pragma once
// Windows command-line encoding, by the convention that CommandLineToArgvW and the
// Microsoft C run-time use to split a command line back into arguments.
#include <string>
#include <vector>

namespace command_line {

// Encodes one argument: empty -> "", quoted when it holds a space or tab, a
// backslash before every quote, and backslash runs before a quote doubled.
std::string quoteArgument(const std::string& argument);

// Every argument encoded, joined by single spaces.
std::string build(const std::vector<std::string>& arguments);

}  // namespace command_line
