#pragma once
#include <string_view>

// Drops leading and trailing white space: ASCII space, tab, line feed, vertical
// tab, form feed, carriage return and every other Unicode White_Space character
// encoded in UTF-8. Bytes that are not valid UTF-8 are never white space.
std::string_view trimWhiteSpace(std::string_view text);
