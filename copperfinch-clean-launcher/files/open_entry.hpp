#pragma once
// Finding what a path below the web root names: open it and read its status.
#include <span>
#include <string>
#include <vector>

#include "platform/file_reading.hpp"

namespace files {

struct OpenedEntry {
  platform::FsError error = platform::FsError::other;
  platform::OpenedFile file;      // open when error is none
  platform::FileStatus status;
  std::string path;               // in the platform's form
};

// Opens the entry that the elements name below `root` and reads its status. A
// failure caused by a file standing where the path needs a directory counts as
// not found, whatever error the system gave for it.
OpenedEntry openEntry(const std::string& root, const std::vector<std::string>& elements);

// A file of the web root at the path of another route belongs to that route,
// whatever spelling reached it, so it counts as not found; the name the file
// system resolved decides, compared as the system compares names. When the
// system will not tell the name, the entry might be such a file: an error.
// `elements` are those the entry was opened by, `routePaths` the other routes'.
platform::FsError routeFileError(const OpenedEntry& entry, const std::string& root,
                                 const std::vector<std::string>& elements, std::span<const std::string> routePaths);

// True when the entry carries a modification time: one is known and it is not
// exactly the start of 1970.
bool hasModificationTime(const platform::FileStatus& status);

}  // namespace files
