// The environment of the POSIX stand-in.
#include <cstdlib>

#include "environment.hpp"

namespace platform {

std::optional<std::string> environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
