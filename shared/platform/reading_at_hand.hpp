#pragma once
// Reading served files only where the system can promise that nothing waits for
// a drive, so that the serving thread can answer a file at hand itself and hand
// the rest to the threads that may wait. Where no such promise can be had (on
// Windows, on a network or user-space file system, on a kernel without the
// calls) every call here answers that it would wait.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "file_reading.hpp"

namespace platform {

// A directory below which files may be opened at hand: on Linux, the directory
// opened once, on a local file system. Closed where nothing is at hand.
struct QuickRoot {
  OpenedFile directory;
  bool usable() const { return directory.isOpen(); }
};
QuickRoot openQuickRoot(const std::string& path);

// Opens `relative` (elements joined by "/", none of them "." or "..") below the
// root as openForReading would, but only from what the kernel has cached and
// never across another mount. `wouldWait` instead of any failure: only where
// waiting is allowed is a failure certain.
struct QuickOpen {
  bool wouldWait = true;
  OpenResult opened;
};
QuickOpen openAtHand(const QuickRoot& root, const std::string& relative);

// Reads as readFileAt does, only bytes already in memory: nothing when the read
// would wait for the drive.
std::optional<std::int64_t> readAtHand(OpenedFile& file, std::uint64_t offset, char* buffer, std::size_t size);

// readAtHand when `atHand`, else readFileAt: nothing only when, at hand, the
// bytes are not in memory.
inline std::optional<std::int64_t> readFileBytes(OpenedFile& file, std::uint64_t offset, char* buffer,
                                                 std::size_t size, bool atHand) {
  if (atHand) return readAtHand(file, offset, buffer, size);
  return readFileAt(file, offset, buffer, size);
}

// True when every byte of [offset, offset + length) of the file is in memory, so
// that sending it takes no wait for the drive.
bool isAtHand(const OpenedFile& file, std::uint64_t offset, std::uint64_t length);

}  // namespace platform
