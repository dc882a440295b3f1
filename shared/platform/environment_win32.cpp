// The environment on Windows: the W functions, values turned into UTF-8.
#include "environment.hpp"
#include "win32_support.hpp"

namespace platform {

// Reads the value into a buffer that grows until it fits; the last error, cleared before each
// call, tells an unset variable from an empty one.
std::optional<std::string> environmentValue(const std::string& name) {
  std::optional<std::wstring> wideName = win32::widen(name);
  if (!wideName) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wideName->c_str(), value.data(),
                                           static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::narrow(value);
    }
    // Here `length` counts the terminating zero: 300 characters give 301, and the next call
    // returns 300.
    value.resize(length);
  }
}

}  // namespace platform
