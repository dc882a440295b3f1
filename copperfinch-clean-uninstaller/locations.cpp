#include "locations.hpp"

#include "install_layout.hpp"
#include "paths.hpp"
#include "platform/environment.hpp"

namespace uninstall {
namespace {

using Builder = std::string (*)(std::string_view, char);

std::optional<std::string> locationBelow(const std::optional<std::string>& base, Builder build, char separator) {
  if (!base || !paths::isFullPath(*base, separator)) return std::nullopt;
  std::string built = build(*base, separator);
  // Checked again after normalising: nothing relative may ever come out of here.
  if (!paths::isFullPath(built, separator)) return std::nullopt;
  return built;
}

}  // namespace

Environment readEnvironment() {
  Environment environment;
  environment.localAppData = platform::environmentValue("LOCALAPPDATA");
  environment.appData = platform::environmentValue("APPDATA");
  environment.userProfile = platform::environmentValue("USERPROFILE");
  return environment;
}

Locations locationsFrom(const Environment& environment, char separator) {
  Locations at;
  at.installDirectory = locationBelow(environment.localAppData, install_layout::installDirectory, separator);
  at.desktopCopy = locationBelow(environment.userProfile, install_layout::desktopCopy, separator);
  at.startMenuFolder = locationBelow(environment.appData, install_layout::startMenuFolder, separator);
  return at;
}

}  // namespace uninstall
