// The POSIX stand-in for reading served files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

#include "file_reading.hpp"
#include "name_lookup_testing.hpp"

namespace platform {
namespace {

// Opens, inspects, reads and lists files with POSIX calls. The descriptor from openForReading()
// travels inside an OpenedFile, and fileStatus() and readFileAt() take it out again through fd().
// Listing works from a path and a directory stream of its own. The one state shared between calls
// is the flag that makes resolvedName() report an unknown name.
int fd(const OpenedFile& file) { return static_cast<int>(file.native()); }

bool isDirectoryEntry(DIR* directory, const dirent& entry) {
  // Some file systems leave the type unknown, and the entry is then looked up without following
  // links, so a link to a directory is not counted as one either way.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return fstatat(dirfd(directory), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool isDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The stand-in has no lookup to fail, only the answer it would give.
std::atomic<bool> namesUnknown{false};

}  // namespace

void OpenedFile::close() {
  if (!isOpen()) return;
  ::close(static_cast<int>(native_));
  // A second close() then does nothing; the number may already belong to another open file.
  native_ = kNone;
}

OpenResult openForReading(const std::string& path) {
  // O_NONBLOCK keeps a FIFO in the web root from holding the open forever.
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) return {fsErrorFromSystemCode(errno), OpenedFile()};
  return {FsError::none, OpenedFile(descriptor)};
}

StatusResult fileStatus(const OpenedFile& file) {
  struct stat st {};
  if (fstat(fd(file), &st) != 0) return {fsErrorFromSystemCode(errno), {}};
  FileStatus status;
  status.isDirectory = S_ISDIR(st.st_mode);
  status.isRegular = S_ISREG(st.st_mode);
  status.size = status.isRegular ? static_cast<std::uint64_t>(st.st_size) : 0;
  status.modified = FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  return {FsError::none, status};
}

std::int64_t readFileAt(OpenedFile& file, std::uint64_t offset, char* buffer, std::size_t size) {
  // off_t is signed, so a larger offset would turn negative in the cast and fail; it counts as
  // past the end instead.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  for (;;) {
    ssize_t n = pread(fd(file), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

ResolvedName resolvedName(const OpenedFile&, const std::string&, std::string_view requested) {
  if (namesUnknown.load(std::memory_order_relaxed)) return {};
  return {true, true, std::string(requested)};
}

bool sameEntryName(std::string_view a, std::string_view b) { return a == b; }

std::optional<std::vector<DirectoryEntry>> listDirectory(const std::string& path) {
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  // readdir() returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared again after each entry, as the fstatat() in isDirectoryEntry() may have set it.
  errno = 0;
  while (const dirent* entry = readdir(directory)) {
    if (!isDotEntry(entry->d_name)) entries.push_back({entry->d_name, isDirectoryEntry(directory, *entry)});
    errno = 0;
  }
  // Taken before closedir(), which may change errno.
  bool failed = errno != 0;
  closedir(directory);
  if (failed) return std::nullopt;
  return entries;
}

void testing::failNameLookups(bool fail) { namesUnknown.store(fail, std::memory_order_relaxed); }

}  // namespace platform
