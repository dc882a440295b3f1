#pragma once
// The names of the installed product: every directory, file and registry key that
// the installer creates and that either program names.
#include <string>
#include <string_view>

namespace install_layout {

inline constexpr std::string_view productCaption = "Copperfinch ORCHARDLEXICA";
inline constexpr std::string_view uninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Copperfinch-ORCHARDLEXICA-Clean";

// Locations the launcher names, all below LOCALAPPDATA.
struct LauncherPaths {
  std::string installDirectory;
  std::string webRoot;
  std::string startPage;
  std::string stateDirectory;
  std::string portFile;
  std::string healthKey;  // the user's secret that a health answer proves
  std::string browserProfile;
};
LauncherPaths launcherPaths(std::string_view localAppData, char separator);

std::string installDirectory(std::string_view localAppData, char separator);
std::string desktopCopy(std::string_view userProfile, char separator);
std::string startMenuFolder(std::string_view appData, char separator);

}  // namespace install_layout
