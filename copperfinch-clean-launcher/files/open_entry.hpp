#pragma once
// Finding what a path below the web root names: open it and read its status.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_reading.hpp"
#include "platform/reading_at_hand.hpp"

namespace files {

struct OpenedEntry {
  bool wouldWait = false;  // opened at hand, and only a call that may wait could tell
  platform::FsError error = platform::FsError::other;
  platform::OpenedFile file;      // open when error is none
  platform::FileStatus status;
  std::string path;               // in the platform's form
};

// Opens the entry that the elements name below `root` and reads its status. A
// failure caused by a file standing where the path needs a directory counts as
// not found, whatever error the system gave for it.
// With `atHand` (the root's, usable) nothing waits for a drive: where only a
// call that may wait could tell, the entry is marked `wouldWait` instead.
OpenedEntry openEntry(const std::string& root, const std::vector<std::string>& elements,
                      const platform::QuickRoot* atHand = nullptr);

// A file of the web root at the path of another route belongs to that route,
// whatever spelling reached it, so it counts as not found; the name the file
// system resolved decides, compared as the system compares names. Where the
// system will not tell the name (some network, virtual and shared-folder file
// systems), the spelling asked for decides (lexicallySameEntry); a short 8.3
// name then goes unrecognised. `elements` are those the entry was opened by,
// `routePaths` the other routes'.
platform::FsError routeFileError(const OpenedEntry& entry, const std::string& root,
                                 const std::vector<std::string>& elements, std::span<const std::string> routePaths);

// True when two paths of the form "/a/b" spell the same entry as Windows reads
// names: element by element, ASCII letters in either case, and trailing dots and
// spaces of each element left out.
bool lexicallySameEntry(std::string_view a, std::string_view b);

// True when the entry carries a modification time: one is known and it is not
// exactly the start of 1970.
bool hasModificationTime(const platform::FileStatus& status);

}  // namespace files
