#include "system_calls.hpp"

#include "install_layout.hpp"
#include "locations.hpp"
#include "paths.hpp"
#include "platform/file_system.hpp"
#include "platform/message_box.hpp"
#include "platform/removal.hpp"

namespace uninstall {

int msg(std::string_view caption, std::string_view text, unsigned flags) {
  return platform::messageBox(caption, text, flags);
}

void regDeleteTree() { platform::deleteCurrentUserKeyTree(install_layout::uninstallKey); }

void moveDelete(const std::string& path) {
  if (!paths::isFullPath(path, platform::pathSeparator())) return;
  platform::deleteAtRestart(path);
}

}  // namespace uninstall
