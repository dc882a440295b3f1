#pragma once
// The uninstaller's three requests to the system. None of them reports a failure
// back to the uninstall sequence, which carries on whatever happens.
#include <string>
#include <string_view>

namespace uninstall {

// Shows a modal message box without owner window and gives back the button that
// closed it (IDYES is 6), or 0 when no box could be shown.
int msg(std::string_view caption, std::string_view text, unsigned flags);

// Deletes the uninstall key below HKEY_CURRENT_USER with all its subkeys and values.
void regDeleteTree();

// Asks the system to delete the file or empty directory at the next restart. A path
// that is not a full path is refused: it would name something in whatever the
// current directory happens to be.
void moveDelete(const std::string& path);

}  // namespace uninstall
