#include "install_directory.hpp"

#include "paths.hpp"
#include "tree_removal.hpp"

namespace uninstall {

bool isOwnFile(const std::string& entryPath, const std::string& ownPath, char separator) {
  return paths::normalise(entryPath, separator) == paths::normalise(ownPath, separator);
}

void clearInstallDirectory(const std::string& installDirectory, const std::optional<std::string>& ownPath,
                           char separator) {
  for (const std::string& name : sortedEntryNames(installDirectory).names) {
    std::string entry = paths::join({installDirectory, name}, separator);
    if (ownPath && isOwnFile(entry, *ownPath, separator)) continue;
    removeTree(entry);
  }
}

}  // namespace uninstall
