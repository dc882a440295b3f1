#pragma once
// How the launcher tells the user something: a modal box with no owner window
// and the given flags, whose button nobody reads. The uninstaller asks questions
// and needs the answer, so it calls `platform::messageBox` itself.
#include <string_view>

void messageBox(std::string_view caption, std::string_view text, unsigned flags);
