#pragma once
// Reading files and directories by UTF-8 path, for serving them: open, ask what
// the entry is, read pieces by offset (no read position to move back), list.
// Only the win32 file sees UTF-16.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs_error.hpp"

namespace platform {

// An open file or directory, closed when this goes away. Move-only.
class OpenedFile {
 public:
  OpenedFile() = default;
  explicit OpenedFile(std::intptr_t native) : native_(native) {}
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  OpenedFile(OpenedFile&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
  OpenedFile& operator=(OpenedFile&& other) noexcept {
    if (this != &other) {
      close();
      native_ = std::exchange(other.native_, kNone);
    }
    return *this;
  }
  ~OpenedFile() { close(); }
  bool isOpen() const { return native_ != kNone; }
  std::intptr_t native() const { return native_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  void close();  // in each system's file
  std::intptr_t native_ = kNone;
};

// A point in time as seconds and nanoseconds since the start of 1970, UTC.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

struct FileStatus {
  bool isDirectory = false;
  bool isRegular = false;  // a plain file with bytes to read
  std::uint64_t size = 0;
  std::optional<FileTime> modified;  // nothing when the file system keeps none
};

struct OpenResult {
  FsError error = FsError::other;
  OpenedFile file;
};
// Opens a file or a directory for reading, links followed, without blocking on
// special files. Others may go on writing, renaming and deleting it meanwhile.
OpenResult openForReading(const std::string& path);

struct StatusResult {
  FsError error = FsError::other;
  FileStatus status;
};
StatusResult fileStatus(const OpenedFile& file);

// Reads up to `size` bytes from `offset` on, in one call to the system: the
// count read, 0 at or past the end, -1 on failure. No read position is kept.
std::int64_t readFileAt(OpenedFile& file, std::uint64_t offset, char* buffer, std::size_t size);

// The name by which the file system knows an open entry, relative to a directory.
struct ResolvedName {
  bool known = false;      // false when the system would not tell
  bool belowRoot = false;  // false when a link led out of the directory
  std::string path;        // below it: "/" and the elements joined by "/"
};
// `file` was opened as `requested` (a path of the form above) below the
// directory `root`. On Windows one file answers to many spellings (any letter
// case, trailing dots and spaces, a short 8.3 name), so the name is the one the
// system resolved; on POSIX a name is only itself, and `requested` is the answer.
ResolvedName resolvedName(const OpenedFile& file, const std::string& root, std::string_view requested);

// True when two names below one directory name the same entry: equal bytes on
// POSIX, equal but for letter case on Windows.
bool sameEntryName(std::string_view a, std::string_view b);

// One entry of a directory, "." and ".." never among them. A link counts as
// what it is, not as what it names.
struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
};
// Every entry, hidden and system entries included, in no particular order;
// nothing when the directory cannot be read.
std::optional<std::vector<DirectoryEntry>> listDirectory(const std::string& path);

}  // namespace platform
