#pragma once
// The media types that the system has registered for file extensions.
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Each registered extension (a name of at least two characters beginning with
// ".") with its "Content Type" text, in the order the system lists them, values
// as stored. Extensions that cannot be read or have no such value are left out;
// the POSIX stand-in has none.
std::vector<std::pair<std::string, std::string>> registryContentTypes();

}  // namespace platform
