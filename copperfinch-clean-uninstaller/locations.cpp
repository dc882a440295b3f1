#include "locations.hpp"

#include "install_layout.hpp"
#include "platform/platform.hpp"

namespace uninstall {
namespace {

bool isSeparator(char c, char separator) { return c == separator || (separator == '\\' && c == '/'); }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

using Builder = std::string (*)(std::string_view, char);

std::optional<std::string> locationBelow(const std::optional<std::string>& base, Builder build, char separator) {
  if (!base || !isFullPath(*base, separator)) return std::nullopt;
  std::string built = build(*base, separator);
  // Checked again after normalising: nothing relative may ever come out of here.
  if (!isFullPath(built, separator)) return std::nullopt;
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

bool isFullPath(std::string_view path, char separator) {
  if (separator != '\\') return !path.empty() && path[0] == separator;
  bool drive = path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2], separator);
  bool unc = path.size() >= 3 && isSeparator(path[0], separator) && isSeparator(path[1], separator) &&
             !isSeparator(path[2], separator);
  return drive || unc;
}

}  // namespace uninstall
