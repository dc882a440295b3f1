// Linux's calls that fail with EAGAIN rather than wait: openat2 with
// RESOLVE_CACHED (the way io_uring opens files before handing them to a
// worker), preadv2 with RWF_NOWAIT, and cachestat for what sendfile will read.
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "reading_at_hand.hpp"

namespace platform {
namespace {

// cachestat(2), Linux 6.5; Debian 12's headers predate it.
constexpr long kCachestat = 451;
struct CachestatRange {
  std::uint64_t offset;
  std::uint64_t length;
};
struct Cachestat {
  std::uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
};

// File systems whose opens and reads of cached data do not wait on anything
// but memory. A FUSE daemon, a network server or a removable drive can hold any
// call, so below those nothing counts as at hand.
bool isLocalFileSystem(long type) {
  constexpr std::array<long, 7> kLocal = {EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
                                          F2FS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC, RAMFS_MAGIC};
  return std::find(kLocal.begin(), kLocal.end(), type) != kLocal.end();
}

long pageSize() {
  static const long size = sysconf(_SC_PAGESIZE);
  return size;
}

}  // namespace

QuickRoot openQuickRoot(const std::string& path) {
  int directory = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return {};
  QuickRoot root{OpenedFile(directory)};
  struct statfs fs {};
  if (fstatfs(directory, &fs) != 0 || !isLocalFileSystem(static_cast<long>(fs.f_type))) return {};
  // A kernel without openat2 or its flags cannot be asked.
  open_how how{.flags = O_PATH | O_CLOEXEC, .mode = 0, .resolve = RESOLVE_CACHED | RESOLVE_NO_XDEV};
  int probe = static_cast<int>(syscall(SYS_openat2, directory, ".", &how, sizeof how));
  if (probe < 0 && (errno == ENOSYS || errno == EINVAL || errno == E2BIG)) return {};
  if (probe >= 0) close(probe);
  return root;
}

QuickOpen openAtHand(const QuickRoot& root, const std::string& relative) {
  if (!root.usable()) return {};
  // O_NONBLOCK keeps a FIFO from holding the open, as in openForReading.
  open_how how{.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
               .mode = 0,
               .resolve = RESOLVE_CACHED | RESOLVE_NO_XDEV};
  const char* name = relative.empty() ? "." : relative.c_str();
  for (;;) {
    int descriptor = static_cast<int>(syscall(SYS_openat2, static_cast<int>(root.directory.native()), name, &how,
                                              sizeof how));
    if (descriptor >= 0) return {false, {FsError::none, OpenedFile(descriptor)}};
    if (errno == EINTR) continue;
    // Only an open that succeeds is certain: EAGAIN, EXDEV and a link leading
    // elsewhere are asked again where waiting is allowed, and so is a missing
    // name, which the root's own path may find if the folder was replaced.
    return {};
  }
}

std::optional<std::int64_t> readAtHand(OpenedFile& file, std::uint64_t offset, char* buffer, std::size_t size) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  iovec piece{buffer, size};
  for (;;) {
    ssize_t n = preadv2(static_cast<int>(file.native()), &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    if (n >= 0) return n;
    if (errno != EINTR) return errno == EAGAIN || errno == EOPNOTSUPP ? std::nullopt : std::optional<std::int64_t>(-1);
  }
}

bool isAtHand(const OpenedFile& file, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return true;
  std::uint64_t page = static_cast<std::uint64_t>(pageSize());
  std::uint64_t first = offset / page * page;
  CachestatRange range{first, offset + length - first};
  Cachestat stat{};
  if (syscall(kCachestat, static_cast<int>(file.native()), &range, &stat, 0) != 0) return false;
  return stat.cache >= (range.length + page - 1) / page;
}

}  // namespace platform
