// The program search on Windows: PATH as the shell reads it, full entries only.
#include "environment.hpp"
#include "file_system.hpp"
#include "program_search.hpp"

#include "../paths.hpp"

namespace platform {
namespace {

bool isPlainFile(const std::string& path) {
  PathStatus status = pathStatus(path);
  return status.error == FsError::none && !status.isDirectory;
}

}  // namespace

std::optional<std::string> findProgramInPath(const std::string& name) {
  // Like the shell, a program in the current directory would be found first unless
  // NoDefaultCurrentDirectoryInExePath is set; such a match is refused, never run.
  if (!environmentValue("NoDefaultCurrentDirectoryInExePath") && isPlainFile(".\\" + name))
    return std::nullopt;
  std::string list = environmentValue("PATH").value_or("");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string directory = list.substr(start, end - start);
    if (directory.size() >= 2 && directory.front() == '"' && directory.back() == '"')
      directory = directory.substr(1, directory.size() - 2);
    start = end + 1;
    // An entry that depends on a current directory ("bin", "C:", "C:bin", "\\bin")
    // could name anything; it is passed over.
    if (!paths::isFullPath(directory, '\\')) continue;
    std::string candidate = paths::join({directory, name}, '\\');
    if (isPlainFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace platform
