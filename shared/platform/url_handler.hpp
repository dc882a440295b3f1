#pragma once
// The program that opens a URL in the user's default browser.
#include <string>
#include <vector>

namespace platform {

// The argument list that opens a URL in the user's default browser; its first
// element is the program's name, to be found with findProgramInPath.
std::vector<std::string> urlHandlerArguments(const std::string& url);

}  // namespace platform
