#include "command_line.hpp"

namespace command_line {

std::string quoteArgument(const std::string& argument) {
  if (argument.empty()) return "\"\"";
  bool quoted = argument.find_first_of(" \t") != std::string::npos;
  std::string out;
  if (quoted) out += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // A run of backslashes only means something before a quote: double it there.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quoted) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string build(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += quoteArgument(argument);
  }
  return line;
}

}  // namespace command_line
