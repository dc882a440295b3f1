#pragma once
// Finding a program along the program search path.
#include <optional>
#include <string>

namespace platform {

// Searches the program search path for a program name the way the system's own
// launcher would, refusing matches in the current directory and through relative
// entries. Gives the full path, or nothing.
std::optional<std::string> findProgramInPath(const std::string& name);

}  // namespace platform
