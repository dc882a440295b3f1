// The POSIX stand-in for removal: unlink and rmdir, no registry, no restart.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "removal.hpp"

namespace platform {
namespace {

constexpr size_t kPathStep = 1024;
constexpr size_t kLongestPath = 65536;

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Here an entry is kept by its directory's write permission, not by an attribute of
// its own. Gives the parent's mode as it was, to be put back; nothing when the parent
// was writable already (then something else refused) or could not be changed.
std::optional<mode_t> makeParentWritable(const std::string& parent) {
  struct stat st {};
  if (lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return std::nullopt;
  mode_t mode = st.st_mode & 07777;
  if (chmod(parent.c_str(), mode | S_IWUSR) != 0) return std::nullopt;
  return mode;
}

// Runs `attempt` (0 or -1 with errno, as the system calls do), and once more after
// making the parent writable when the first try was refused. The parent is the
// user's folder, not ours: its mode is put back whatever the second try did.
template <typename Attempt>
FsError withPermissionRetry(const std::string& path, Attempt attempt) {
  if (attempt() == 0) return FsError::none;
  FsError error = fsErrorFromSystemCode(errno);
  if (error != FsError::accessDenied) return error;
  std::string parent = parentOf(path);
  std::optional<mode_t> mode = makeParentWritable(parent);
  if (!mode) return error;
  bool removed = attempt() == 0;
  error = removed ? FsError::none : fsErrorFromSystemCode(errno);
  chmod(parent.c_str(), *mode);
  return error;
}

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

}  // namespace

FsError deleteFile(const std::string& path) {
  return withPermissionRetry(path, [&] { return unlink(path.c_str()); });
}

FsError removeEmptyDirectory(const std::string& path) {
  return withPermissionRetry(path, [&] { return rmdir(path.c_str()); });
}

bool isDirectoryItself(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

EntryNames listEntryNames(const std::string& path) {
  EntryNames listing;
  // O_NOFOLLOW: a link to a directory is not listed, so no caller walks into its target.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return listing;
  DIR* directory = fdopendir(fd);
  if (directory == nullptr) {
    close(fd);
    return listing;
  }
  listing.opened = true;
  // A read error ends the loop like the end of the directory; what was read stays.
  while (const dirent* entry = readdir(directory)) {
    if (!isDotEntry(entry->d_name)) listing.names.emplace_back(entry->d_name);
  }
  closedir(directory);
  return listing;
}

std::optional<std::string> ownProgramPath() {
  std::string buffer;
  for (size_t size = kPathStep; size <= kLongestPath; size += kPathStep) {
    buffer.resize(size);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), size);
    if (length < 0) return std::nullopt;
    if (static_cast<size_t>(length) < size) {
      buffer.resize(static_cast<size_t>(length));
      return buffer;
    }
  }
  return std::nullopt;
}

bool deleteCurrentUserKeyTree(std::string_view) { return false; }

bool deleteAtRestart(const std::string&) { return false; }

}  // namespace platform
