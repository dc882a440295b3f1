// The file system of the POSIX stand-in.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "file_system.hpp"
#include "../hex_text.hpp"
#include "random.hpp"

namespace platform {

char pathSeparator() { return '/'; }

PathStatus pathStatus(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {fsErrorFromSystemCode(errno), false};
  return {FsError::none, S_ISDIR(st.st_mode)};
}

bool createDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
  return pathStatus(path).isDirectory;
}

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The result of close(), which the descriptor no longer owns afterwards.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

FileIdentity identityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0};
}

bool isRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Up to `limit` bytes and one: reading one more than fits tells a longer file.
std::optional<std::string> readUpTo(int fd, std::size_t limit) {
  std::string content(limit + 1, '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    ssize_t n = read(fd, content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return content;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr std::string_view kTemporaryMark = ".new-";
constexpr std::size_t kTemporaryDigits = 16;

std::string temporaryName(const std::string& path) {
  unsigned char random[kTemporaryDigits / 2];
  if (!randomBytes(random, sizeof random)) return path + std::string(kTemporaryMark) + std::to_string(getpid());
  return path + std::string(kTemporaryMark) + hex_text::lowerHex(random, sizeof random);
}

bool isTemporaryOf(std::string_view entry, std::string_view base) {
  if (entry.size() != base.size() + kTemporaryMark.size() + kTemporaryDigits ||
      entry.substr(0, base.size()) != base || entry.substr(base.size(), kTemporaryMark.size()) != kTemporaryMark)
    return false;
  return hex_text::isLowerHex(entry.substr(base.size() + kTemporaryMark.size()));
}

// A writer killed between making its temporary and renaming it leaves the
// temporary behind; so does a removal killed while its file was moved aside.
void removeLeftTemporaries(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* entries = opendir(directory.c_str());
  if (entries == nullptr) return;
  while (const dirent* entry = readdir(entries)) {
    if (isTemporaryOf(entry->d_name, base)) unlinkat(dirfd(entries), entry->d_name, 0);
  }
  closedir(entries);
}

// O_EXCL creates a new file or fails: it neither follows a link nor opens a FIFO.
// A file it created but could not fill is removed again.
bool writeNewFile(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
  Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!file.valid()) return false;
  bool written = writeAll(file.get(), bytes);
  if (file.close() && written) return true;
  unlink(path.c_str());
  return false;
}

// O_NONBLOCK: a FIFO without a reader fails to open, one with a reader is refused
// below; the file is truncated only once it is known to be a regular file.
bool writeInPlace(const std::string& path, std::string_view bytes) {
  Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!file.valid() || !isRegularFile(file.get()) || ftruncate(file.get(), 0) != 0) return false;
  bool written = writeAll(file.get(), bytes);
  return file.close() && written;
}

}  // namespace

SmallFile readSmallFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer; O_NOCTTY: a
  // terminal there must not become the process's own.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  SmallFile result{true, false, {}, {}, std::shared_ptr<const int>(new int(fd), [](const int* held) {
                     ::close(*held);
                     delete held;
                   })};
  struct stat st {};
  if (fstat(fd, &st) != 0) return result;
  result.identity = identityOf(st);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) return result;
  // The size may have grown since, and files of /proc say 0: the read is bounded too.
  std::optional<std::string> content = readUpTo(fd, limit);
  if (!content || content->size() > limit) return result;
  result.fits = true;
  result.bytes = std::move(*content);
  return result;
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  std::string temporary = temporaryName(path);
  bool written = false;
  if (writeNewFile(temporary, bytes)) {
    written = rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) unlink(temporary.c_str());
  }
  if (!written) written = writeInPlace(path, bytes);
  removeLeftTemporaries(path);
  return written;
}

// link() gives the full file its name only if the name is free. Temporaries
// beside it are left alone: one may be a twin's, about to be linked, and a
// twin that loses its file would make a key of its own.
bool createPrivateFile(const std::string& path, std::string_view bytes) {
  std::string temporary = temporaryName(path);
  if (!writeNewFile(temporary, bytes, 0600)) return false;
  bool linked = link(temporary.c_str(), path.c_str()) == 0;
  unlink(temporary.c_str());
  return linked;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

// The file is first moved aside to a name of its own, so that what is compared is
// what is removed: between a look at the path and an unlink by the shared name, a
// file written anew could take the name. A directory is never moved.
bool removeFileIfSame(const std::string& path, const FileIdentity& identity) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  std::string aside = temporaryName(path);
  if (rename(path.c_str(), aside.c_str()) != 0) return false;
  // Followed, as the identity read was the target's where the path is a link.
  if (stat(aside.c_str(), &st) == 0 && identityOf(st) == identity && unlink(aside.c_str()) == 0) return true;
  // A file written anew meanwhile goes back, unless a newer one has the name by now.
  if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) unlink(aside.c_str());
  return false;
}

}  // namespace platform
