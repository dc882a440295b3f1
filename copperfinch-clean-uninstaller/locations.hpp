#pragma once
// Where the installed product lies, from the user's environment. A location whose
// variable is unset, empty or not a full path is left out: removing it would mean
// removing something relative to the current directory.
#include <optional>
#include <string>
#include <string_view>

namespace uninstall {

struct Environment {
  std::optional<std::string> localAppData;
  std::optional<std::string> appData;
  std::optional<std::string> userProfile;
};

// Reads LOCALAPPDATA, APPDATA and USERPROFILE, in this order.
Environment readEnvironment();

struct Locations {
  std::optional<std::string> installDirectory;  // from LOCALAPPDATA
  std::optional<std::string> desktopCopy;       // from USERPROFILE
  std::optional<std::string> startMenuFolder;   // from APPDATA
};
Locations locationsFrom(const Environment& environment, char separator);

}  // namespace uninstall
