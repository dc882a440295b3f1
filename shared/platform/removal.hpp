#pragma once
// Taking an installed product apart: deleting files, links and empty directories,
// listing names, the running program's own path, deleting a registry tree, and
// asking for a deletion at the next restart. Paths are UTF-8; only the win32 file
// sees UTF-16.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs_error.hpp"

namespace platform {

// Deletes one file, or a link (to a file or a directory) as a link. A read-only
// file has that attribute cleared and is deleted once more. FsError::notFound when
// nothing of that name exists; a directory is refused.
//
// The POSIX stand-in has no read-only attribute; what keeps an entry there is its
// directory's write permission, so that is what it adds (for the owner) before the
// second try.
FsError deleteFile(const std::string& path);

// Removes an empty directory; on Windows this is also how a directory link or
// junction goes, as a link. When the removal is refused for lack of permission,
// the read-only attribute is cleared (POSIX: the parent made writable, as above)
// and it is tried once more.
FsError removeEmptyDirectory(const std::string& path);

// True when the path names a directory itself, not a link to one, so that nobody
// walks into a link's target. A link is a symbolic link, a junction or any other
// reparse point whose tag is a name surrogate (or cannot be read); a reparse point
// of another kind (a cloud-file placeholder, say) holds its own content and counts
// as the directory it is.
bool isDirectoryItself(const std::string& path);

// The names in a directory itself, "." and ".." left out, in no particular order.
// `opened` is false when it could not be read at all, and for a link, which is
// never listed: the names behind it are not the link's. When reading breaks off
// later, the names read up to then are kept.
struct EntryNames {
  bool opened = false;
  std::vector<std::string> names;
};
EntryNames listEntryNames(const std::string& path);

// The full path of the running program's file as the system reports it, or
// nothing when it cannot tell.
std::optional<std::string> ownProgramPath();

// Deletes a key of HKEY_CURRENT_USER with all its subkeys and values through
// RegDeleteTreeW of advapi32, looked up at each call. True when the system
// reports success; the POSIX stand-in has no registry and always gives false.
bool deleteCurrentUserKeyTree(std::string_view subkey);

// Asks the system to delete a file or empty directory at the next restart, through
// MoveFileExW of kernel32 (looked up at each call) with no new name and
// MOVEFILE_DELAY_UNTIL_REBOOT. True when the request was recorded; the POSIX
// stand-in records nothing and always gives false.
bool deleteAtRestart(const std::string& path);

}  // namespace platform
