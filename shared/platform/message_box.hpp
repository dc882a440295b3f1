#pragma once
// The system's modal message box, with UTF-8 texts.
#include <string_view>

namespace platform {

// A modal message box without owner window. Returns the button code that closed
// it, or 0 when no box could be shown. "MessageBoxW" is looked up at each call.
// The POSIX stand-in writes caption and text to stderr; a Yes/No box reads the
// answer from stdin ("y" or "yes" is Yes, anything else No, end of input 0), and
// every other box is closed by OK at once.
int messageBox(std::string_view caption, std::string_view text, unsigned flags);

}  // namespace platform
