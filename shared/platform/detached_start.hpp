#pragma once
// Starting a program that lives on its own.
#include <string>
#include <vector>

namespace platform {

// Starts a program detached: hidden, with the null device as its standard
// handles and nothing else inherited, never waited for. `program` is a full path;
// `arguments[0]` names the program. True once the process exists.
bool startDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace platform
