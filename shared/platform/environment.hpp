#pragma once
// The process's environment variables, read by UTF-8 name.
#include <optional>
#include <string>

namespace platform {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> environmentValue(const std::string& name);

}  // namespace platform
