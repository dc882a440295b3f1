#include "uninstall.hpp"

#include "install_directory.hpp"
#include "install_layout.hpp"
#include "locations.hpp"
#include "uninstaller_messages.hpp"
#include "platform/file_system.hpp"
#include "platform/removal.hpp"
#include "system_calls.hpp"
#include "tree_removal.hpp"

namespace uninstall {
namespace {

int ask(std::string_view text, unsigned flags) { return msg(install_layout::productCaption, text, flags); }

// One file, not a tree; an empty directory of that name goes too.
void removeDesktopCopy(const Locations& at) {
  if (!at.desktopCopy) return;
  platform::FsError asFile = platform::deleteFile(*at.desktopCopy);
  if (asFile != platform::FsError::none && asFile != platform::FsError::notFound)
    platform::removeEmptyDirectory(*at.desktopCopy);
}

void removeStartMenuFolder(const Locations& at) {
  if (at.startMenuFolder) removeTree(*at.startMenuFolder);
}

void removeInstalledFiles(const Locations& at, const std::optional<std::string>& ownPath) {
  if (at.installDirectory) clearInstallDirectory(*at.installDirectory, ownPath, platform::pathSeparator());
}

// The own file first: at the restart the install directory is then empty when its turn comes.
void scheduleRestartDeletions(const Locations& at, const std::optional<std::string>& ownPath) {
  if (ownPath) moveDelete(*ownPath);
  if (at.installDirectory) moveDelete(*at.installDirectory);
}

}  // namespace

void runUninstaller() {
  if (ask(messages::confirmation, messages::kConfirmationFlags) != messages::kYes) return;
  Locations at = locationsFrom(readEnvironment(), platform::pathSeparator());
  removeDesktopCopy(at);
  removeStartMenuFolder(at);
  regDeleteTree();
  std::optional<std::string> ownPath = platform::ownProgramPath();
  removeInstalledFiles(at, ownPath);
  scheduleRestartDeletions(at, ownPath);
  ask(messages::completion, messages::kCompletionFlags);
}

}  // namespace uninstall
