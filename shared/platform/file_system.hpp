#pragma once
// The file system by UTF-8 path for small jobs: how paths are joined, what lies
// at a path, directories to create, and files read, written and removed whole.
// Serving files has its own interface (file_reading.hpp), and so does taking an
// installed product apart (removal.hpp).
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
std::optional<std::string> readWholeFile(const std::string& path);
// Creates or truncates the file (mode 0644 where modes exist) and writes it whole.
bool writeWholeFile(const std::string& path, std::string_view bytes);
bool removeFile(const std::string& path);

}  // namespace platform
