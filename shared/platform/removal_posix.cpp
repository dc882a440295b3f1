// The POSIX stand-in for removal: unlink and rmdir by path at the top, and below it
// everything relative to opened directories (openat, unlinkat), so that no path
// ever has to be spelt out whole; no registry, no restart.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "removal.hpp"

namespace platform {

// Which file system a directory lies on: the device, and the mount where the
// system tells it, since a bind mount shows a directory of the same device.
struct FileSystemIdentity {
  dev_t device = 0;
  std::optional<std::uint64_t> mount;
};

struct OpenedDirectory::State {
  State(int descriptor, FileSystemIdentity identity) : fd(descriptor), fileSystem(identity) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { close(fd); }
  int fd;
  FileSystemIdentity fileSystem;
};

OpenedDirectory::OpenedDirectory() = default;
OpenedDirectory::OpenedDirectory(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpenedDirectory::OpenedDirectory(OpenedDirectory&&) noexcept = default;
OpenedDirectory& OpenedDirectory::operator=(OpenedDirectory&&) noexcept = default;
OpenedDirectory::~OpenedDirectory() = default;

namespace {

constexpr size_t kPathStep = 1024;
constexpr size_t kLongestPath = 65536;

// The directory an entry lies in: opened, or (at the top) named by a path.
struct Parent {
  int fd = -1;
  std::string path;
};

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int statParent(const Parent& parent, struct stat& st) {
  return parent.fd >= 0 ? fstat(parent.fd, &st) : lstat(parent.path.c_str(), &st);
}

int setParentMode(const Parent& parent, mode_t mode) {
  return parent.fd >= 0 ? fchmod(parent.fd, mode) : chmod(parent.path.c_str(), mode);
}

// Here an entry is kept by its directory's write permission, not by an attribute of
// its own. Gives the parent's mode as it was, to be put back; nothing when the parent
// was writable already (then something else refused) or could not be changed.
std::optional<mode_t> makeParentWritable(const Parent& parent) {
  struct stat st {};
  if (statParent(parent, st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return std::nullopt;
  mode_t mode = st.st_mode & 07777;
  if (setParentMode(parent, mode | S_IWUSR) != 0) return std::nullopt;
  return mode;
}

// Runs `attempt` (0 or -1 with errno, as the system calls do), and once more after
// making the parent writable when the first try was refused. The parent is the
// user's folder, not ours: its mode is put back whatever the second try did.
template <typename Attempt>
FsError withPermissionRetry(const Parent& parent, Attempt attempt) {
  if (attempt() == 0) return FsError::none;
  FsError error = fsErrorFromSystemCode(errno);
  if (error != FsError::accessDenied) return error;
  std::optional<mode_t> mode = makeParentWritable(parent);
  if (!mode) return error;
  bool removed = attempt() == 0;
  error = removed ? FsError::none : fsErrorFromSystemCode(errno);
  setParentMode(parent, *mode);
  return error;
}

FsError removeByPath(const std::string& path, int flags) {
  return withPermissionRetry({-1, parentOf(path)}, [&] { return unlinkat(AT_FDCWD, path.c_str(), flags); });
}

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// A name as a listing gives it: one element, so that nothing relative to an opened
// directory reaches outside it.
bool isPlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && !isDotEntry(name.c_str());
}

FsError removeIn(const OpenedDirectory& parent, const std::string& name, int flags) {
  if (!parent.isOpen() || !isPlainName(name)) return FsError::other;
  int fd = parent.state()->fd;
  return withPermissionRetry({fd, {}}, [&] { return unlinkat(fd, name.c_str(), flags); });
}

// Nothing when the system cannot say; `name` is looked up relative to `at`. Where
// statx itself is missing (or filtered out), fstatat still gives the device.
std::optional<FileSystemIdentity> fileSystemOf(int at, const char* name, int flags) {
  struct statx st {};
  if (statx(at, name, flags, STATX_MNT_ID, &st) == 0) {
    FileSystemIdentity identity{makedev(st.stx_dev_major, st.stx_dev_minor), std::nullopt};
    if ((st.stx_mask & STATX_MNT_ID) != 0) identity.mount = st.stx_mnt_id;
    return identity;
  }
  struct stat plain {};
  if ((errno != ENOSYS && errno != EPERM) || fstatat(at, name, &plain, flags) != 0) return std::nullopt;
  return FileSystemIdentity{plain.st_dev, std::nullopt};
}

// Kernels before 5.8 give no mount: then only the device tells.
bool isSameFileSystem(const FileSystemIdentity& a, const FileSystemIdentity& b) {
  return a.device == b.device && (!a.mount || !b.mount || *a.mount == *b.mount);
}

// O_NOFOLLOW: a link is not opened, whatever it points to; O_DIRECTORY: nor is
// anything but a directory (a FIFO included, without waiting for a writer).
OpenedDirectory openAt(int at, const std::string& name) {
  int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::optional<FileSystemIdentity> identity = fileSystemOf(fd, "", AT_EMPTY_PATH);
  if (!identity) {
    close(fd);
    return {};
  }
  return OpenedDirectory(std::make_unique<OpenedDirectory::State>(fd, *identity));
}

// A directory on another file system than the one it lies in (a mount point) counts
// as a link: what is mounted there is not ours, and it is not entered.
OpenedDirectory unlessMountPoint(OpenedDirectory directory, const std::optional<FileSystemIdentity>& outside) {
  if (!directory.isOpen() || (outside && isSameFileSystem(directory.state()->fileSystem, *outside))) return directory;
  return {};
}

}  // namespace

FsError deleteFile(const std::string& path) { return removeByPath(path, 0); }

FsError removeEmptyDirectory(const std::string& path) { return removeByPath(path, AT_REMOVEDIR); }

FsError deleteFile(const OpenedDirectory& parent, const std::string& name) { return removeIn(parent, name, 0); }

FsError removeEmptyDirectory(const OpenedDirectory& parent, const std::string& name) {
  return removeIn(parent, name, AT_REMOVEDIR);
}

OpenedDirectory openDirectoryItself(const std::string& path) {
  if (path.empty()) return {};
  OpenedDirectory directory = openAt(AT_FDCWD, path);
  if (!directory.isOpen()) return directory;
  // ".." of a mount's root is the directory its mount point lies in, outside; and
  // it needs no parsing of the path.
  std::optional<FileSystemIdentity> outside = fileSystemOf(directory.state()->fd, "..", 0);
  return unlessMountPoint(std::move(directory), outside);
}

OpenedDirectory openDirectoryItself(const OpenedDirectory& parent, const std::string& name) {
  if (!parent.isOpen() || !isPlainName(name)) return {};
  return unlessMountPoint(openAt(parent.state()->fd, name), parent.state()->fileSystem);
}

EntryNames listEntryNames(const OpenedDirectory& directory) {
  EntryNames listing;
  if (!directory.isOpen()) return listing;
  // closedir closes the descriptor readdir reads through: a copy, so that the
  // directory stays open for the removals in it.
  int fd = fcntl(directory.state()->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return listing;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    close(fd);
    return listing;
  }
  rewinddir(stream);
  listing.opened = true;
  // A read error ends the loop like the end of the directory; what was read stays.
  while (const dirent* entry = readdir(stream)) {
    if (!isDotEntry(entry->d_name)) listing.names.emplace_back(entry->d_name);
  }
  closedir(stream);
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
