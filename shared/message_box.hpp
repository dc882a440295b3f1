#pragma once
// The one way both programs speak to the user: a modal box with the product
// caption, no owner window, and the given flags. The launcher ignores the button.
#include <string_view>

void messageBox(std::string_view caption, std::string_view text, unsigned flags);
