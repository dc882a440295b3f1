#pragma once
// Lexical path handling shared by both programs. Nothing here touches the disk.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace paths {

// Cleans a path without asking the file system: with '\\' as separator, '/' also
// counts as one; repeated separators collapse, "." elements go, ".." removes the
// element before it (and is dropped at a root), a trailing separator goes. A drive
// ("C:") or UNC ("\\host\share") prefix is kept as it is. An empty result is ".".
std::string normalise(std::string_view path, char separator);

// The elements of a path read from a root, as views into it: repeated separators
// and "." elements go, ".." removes the element before it and is dropped at the
// root, so no element is ever "." or "..". The rule `normalise` applies to a
// rooted path; it knows no volume prefix.
std::vector<std::string_view> elementsBelowRoot(std::string_view path, char separator);

// True for a path that names the same place whatever the current directory is:
// with '\\' as separator "X:\..." or "\\..." ('/' counts as '\\'), otherwise "/...".
// "C:" alone, "C:dir" and "\dir" depend on a current directory and are not full.
bool isFullPath(std::string_view path, char separator);

// Joins the parts with the separator, skipping empty parts, then normalises.
std::string join(std::initializer_list<std::string_view> parts, char separator);

}  // namespace paths
