#pragma once
// The file system by UTF-8 path for small jobs: how paths are joined, what lies
// at a path, directories to create, and small files read, written and removed
// whole.
// Serving files has its own interface (file_reading.hpp), and so does taking an
// installed product apart (removal.hpp).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fs_error.hpp"

namespace platform {

// The separator that paths of this platform are joined with.
char pathSeparator();

// What the file system says about a path; links are followed.
struct PathStatus {
  FsError error = FsError::other;
  bool isDirectory = false;
};
PathStatus pathStatus(const std::string& path);

// Creates the directory and its missing parents (mode 0755 where modes exist).
bool createDirectories(const std::string& path);

// Which file an opened path was: the device (volume) and the file's number on it,
// and on Windows its creation time, as Wine gives files the numbers of their
// Unix inodes, which a file system may hand to the next file at once.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t created = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a small file holds. Reading never waits on what lies at the path: a FIFO,
// a device or a directory is opened without waiting (or not at all) and not read,
// and no more than `limit` bytes and one are read from a regular file.
struct SmallFile {
  bool opened = false;  // false: missing, no access or another failure to open
  bool fits = false;    // a regular file of at most `limit` bytes, read whole
  std::string bytes;    // its content when it fits
  FileIdentity identity;  // when opened
  // Where the system may give a removed file's identity to a new one (POSIX
  // reuses inode numbers), the file stays open while this lives, so that no
  // file written meanwhile can take the identity over.
  std::shared_ptr<const void> held;
};
SmallFile readSmallFile(const std::string& path, std::size_t limit);

// Gives the path the bytes whole (mode 0644 where modes exist): they are written
// to a new file beside it, which then replaces whatever lay at the path (a FIFO
// included, so writing never waits on one). Where that replacement is refused the
// bytes are written into the file itself, provided it is a regular file or
// missing; a reader thus sees the old content or the new, not a part. Such files
// beside the path that a writer killed midway left behind are removed (a writer
// at the same moment then writes in place).
bool writeWholeFile(const std::string& path, std::string_view bytes);
// Makes a new file at the path with the bytes, readable and writable by this
// user alone (mode 0600; on Windows an access list naming only the user). The
// file appears whole or not at all, and never replaces one already there: false
// then, and on any failure.
bool createPrivateFile(const std::string& path, std::string_view bytes);
bool removeFile(const std::string& path);
// Removes the file at the path only if it is still the file of that identity:
// one written anew in the meantime (writeWholeFile makes a new file) stays. The
// file is moved aside to a name of its own before it is compared, so a file
// written meanwhile may be missing from the path for that moment. A directory
// is never removed.
bool removeFileIfSame(const std::string& path, const FileIdentity& identity);

}  // namespace platform
