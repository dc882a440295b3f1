#pragma once
// Small file trees for the removal tests, built in a fresh temporary directory that
// goes away with the test whatever the test did to it.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

// Joins with the platform's separator.
std::string join(const std::string& directory, std::string_view name);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return join(path_, name); }

 private:
  std::string path_;
};

// Creates the file with its missing parent directories.
void writeFile(const std::string& path, std::string_view content = "x");
void makeDirectories(const std::string& path);

// True when anything, a dangling link included, has this name.
bool exists(const std::string& path);

// Everything below `root`, links not followed, one line each in sorted order:
// "dir/" for a directory, "file=content" for a file, "link->target" for a link.
std::vector<std::string> snapshot(const std::string& root);

// Per system (fixture_posix.cpp, fixture_win32.cpp):

// Read-only attribute on Windows; no write permission for anyone on POSIX.
bool makeReadOnly(const std::string& path);
// A symbolic link to a directory; false where the system cannot make one.
bool makeDirectoryLink(const std::string& link, const std::string& target);
// A directory whose entries cannot be listed; false where there is no such thing.
bool makeUnlistable(const std::string& directory);
// Gives back permissions and attributes so that the tree can be cleaned up.
void makeRemovable(const std::string& path);
// Runs `check` (which gives a failure description, or "" on success) where
// permission checks apply: as root on POSIX, in a child process as an ordinary
// user who owns `workDirectory`; elsewhere simply here.
std::string runWithPermissionChecks(const std::string& workDirectory, const std::function<std::string()>& check);

}  // namespace fixture
