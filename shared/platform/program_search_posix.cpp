// The program search of the POSIX stand-in: PATH, absolute entries only.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "program_search.hpp"

namespace platform {
namespace {

// stat follows links, so a link to an executable file passes; S_ISREG keeps out directories, for
// which X_OK means only that they may be searched.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> findProgramInPath(const std::string& name) {
  const char* searchPath = std::getenv("PATH");
  if (searchPath == nullptr) return std::nullopt;
  std::string list = searchPath;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string directory = list.substr(start, end - start);
    if (!directory.empty() && directory[0] == '/' && isExecutableFile(directory + "/" + name))
      return directory + "/" + name;
    // When no ':' was left, this is list.size() + 1 and ends the loop: "/bin:/usr/bin" gives
    // starts 0, 5 and 14.
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace platform
