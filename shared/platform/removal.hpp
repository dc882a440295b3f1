#pragma once
// Taking an installed product apart: deleting files, links and empty directories,
// by path or relative to an opened directory, listing names, the running program's
// own path, deleting a registry tree, and asking for a deletion at the next restart.
// Paths are UTF-8; only the win32 file sees UTF-16.
#include <memory>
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

// A directory held open while what lies in it is taken apart, so that its entries
// are named relative to it however long the path to them grows (POSIX: a
// descriptor; Windows: its path, which the extended form lets grow). Only a
// directory itself is ever opened, never a link to one: a link is a symbolic link,
// a junction or any other reparse point whose tag is a name surrogate (or cannot be
// read), and a directory on which another file system is mounted counts as one (a
// volume mount point is a name surrogate; POSIX: a directory whose device or mount
// differs from its parent's). A reparse point of another kind (a cloud-file
// placeholder, say) holds its own content and counts as the directory it is.
// Closed when it goes.
class OpenedDirectory {
 public:
  struct State;  // what each system keeps of it
  OpenedDirectory();
  explicit OpenedDirectory(std::unique_ptr<State> state);
  OpenedDirectory(OpenedDirectory&&) noexcept;
  OpenedDirectory& operator=(OpenedDirectory&&) noexcept;
  ~OpenedDirectory();
  bool isOpen() const { return state_ != nullptr; }
  const State* state() const { return state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

// Opens the directory at `path` itself; not opened for anything else (see above),
// for what does not exist, and for a directory the system will not let us read.
OpenedDirectory openDirectoryItself(const std::string& path);

// The same for the entry `name` of `parent`, a plain name as a listing gives it.
OpenedDirectory openDirectoryItself(const OpenedDirectory& parent, const std::string& name);

// deleteFile and removeEmptyDirectory for the entry `name` of `parent`, with the
// same second try; the POSIX stand-in makes `parent` itself writable for it.
// FsError::other when `parent` is not open.
FsError deleteFile(const OpenedDirectory& parent, const std::string& name);
FsError removeEmptyDirectory(const OpenedDirectory& parent, const std::string& name);

// The names in an opened directory, "." and ".." left out, in no particular order.
// `opened` is false when it could not be read at all (or is not open). When
// reading breaks off later, the names read up to then are kept.
struct EntryNames {
  bool opened = false;
  std::vector<std::string> names;
};
EntryNames listEntryNames(const OpenedDirectory& directory);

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
