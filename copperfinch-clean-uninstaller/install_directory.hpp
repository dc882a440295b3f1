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
// listed, and an install directory that is a link (a folder moved elsewhere and
// linked back, or a link to somewhere else entirely) is not listed: what lies
// behind it is not known to be ours, and the link itself is left for the
// restart-time request. Without an own path nothing is spared. Failures are
// passed over.
void clearInstallDirectory(const std::string& installDirectory, const std::optional<std::string>& ownPath,
                           char separator);

}  // namespace uninstall
