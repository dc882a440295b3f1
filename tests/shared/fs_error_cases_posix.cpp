// errno values, and paths on which the POSIX stand-in meets them.
#include <cerrno>
#include <fstream>
#include <string>

#include "fs_error_cases.hpp"

namespace fs_error_cases {

using platform::FsError;

std::vector<CodeCase> codeCases() {
  return {
      {"ENOENT", ENOENT, FsError::notFound},
      {"ENOTDIR", ENOTDIR, FsError::notFound},
      {"EACCES", EACCES, FsError::accessDenied},
      {"EPERM", EPERM, FsError::accessDenied},
      {"ELOOP", ELOOP, FsError::other},
      {"ENAMETOOLONG", ENAMETOOLONG, FsError::other},
      {"EISDIR", EISDIR, FsError::other},
      {"EBUSY", EBUSY, FsError::other},
      {"EROFS", EROFS, FsError::other},
      {"EIO", EIO, FsError::other},
      {"no code at all", 0, FsError::other},
  };
}

// Only failures that hold for root too: the tests may run as root, who passes
// every permission check.
std::vector<FailingPath> failingPaths(const std::filesystem::path& directory) {
  std::ofstream(directory / "plain.txt") << "plain";
  std::filesystem::create_symlink("loop-b", directory / "loop-a");
  std::filesystem::create_symlink("loop-a", directory / "loop-b");
  return {
      {"missing", (directory / "missing.txt").string(), FsError::notFound},
      {"missing directory on the way", (directory / "missing" / "x.txt").string(), FsError::notFound},
      {"below a plain file", (directory / "plain.txt" / "x.txt").string(), FsError::notFound},
      {"through a loop of links", (directory / "loop-a" / "x.txt").string(), FsError::other},
      {"element longer than any name", (directory / std::string(300, 'n')).string(), FsError::other},
  };
}

}  // namespace fs_error_cases
