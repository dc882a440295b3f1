#pragma once
// Removing a path with everything in it, the way an uninstaller must: links are
// deleted as links and never followed, read-only entries are made writable, and
// one entry that cannot go does not stop the others.
#include <string>
#include <vector>

#include "platform/fs_error.hpp"

namespace uninstall {

// Removes the file, link or directory tree at `path`. A path that does not exist
// counts as removed. Gives the first failure met, or FsError::none.
platform::FsError removeTree(const std::string& path);

// The names in a directory in ascending byte order; `opened` as the platform
// listing reports it (a listing that broke off keeps the names read before).
struct SortedNames {
  bool opened = false;
  std::vector<std::string> names;
};
SortedNames sortedEntryNames(const std::string& directory);

}  // namespace uninstall
