#include "install_layout.hpp"

#include "paths.hpp"

namespace install_layout {

std::string installDirectory(std::string_view localAppData, char separator) {
  return paths::join({localAppData, "Programs", "Copperfinch-ORCHARDLEXICA-Clean"}, separator);
}

LauncherPaths launcherPaths(std::string_view localAppData, char separator) {
  LauncherPaths p;
  p.installDirectory = installDirectory(localAppData, separator);
  p.webRoot = paths::join({p.installDirectory, "web"}, separator);
  p.startPage = paths::join({p.webRoot, "index.html"}, separator);
  p.stateDirectory = paths::join({localAppData, "Copperfinch-ORCHARDLEXICA-Clean-State"}, separator);
  p.portFile = paths::join({p.stateDirectory, "server-port.txt"}, separator);
  p.healthKey = paths::join({p.stateDirectory, "health-key"}, separator);
  p.browserProfile = paths::join({p.stateDirectory, "EdgeProfile"}, separator);
  return p;
}

std::string desktopCopy(std::string_view userProfile, char separator) {
  return paths::join({userProfile, "Desktop", "Copperfinch ORCHARDLEXICA.exe"}, separator);
}

std::string startMenuFolder(std::string_view appData, char separator) {
  return paths::join(
      {appData, "Microsoft", "Windows", "Start Menu", "Programs", "Copperfinch ORCHARDLEXICA"},
      separator);
}

}  // namespace install_layout
