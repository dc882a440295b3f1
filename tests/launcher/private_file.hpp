#pragma once
// Whether a file's permissions let this user alone at it, as the system says.
#include <string>

namespace private_file {

// POSIX: mode 0600 and this user the owner. Windows: a protected access list
// with a single entry, allowing this user.
bool onlyTheUserMayOpen(const std::string& path);

}  // namespace private_file
