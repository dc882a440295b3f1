#pragma once
// Emptying the install directory while the uninstaller's own file, which lies in
// it and is running, stays behind.
#include <optional>
#include <string>

namespace uninstall {

// True when `entryPath` is the running program's own file: both normalised and
// then equal byte for byte. Letter case counts, even where the file system
// ignores it.
bool isOwnFile(const std::string& entryPath, const std::string& ownPath, char separator);

// Removes every entry of the install directory, in ascending byte order of the
// names, except the own file. Nothing is removed when the directory cannot be
// listed; without an own path nothing is spared. Failures are passed over.
void clearInstallDirectory(const std::string& installDirectory, const std::optional<std::string>& ownPath,
                           char separator);

}  // namespace uninstall
