#pragma once
// What a file-system operation came to, in the terms our callers act on, and
// the one translation of the system's own error codes into them. Every platform
// file that touches the file system asks this one function, so that a code means
// the same to the static route, the launch sequence and the uninstaller.

namespace platform {

enum class FsError {
  none,
  notFound,      // nothing lies at the path, or the path runs through a plain file
  accessDenied,  // the file system refused for want of permission
  other,         // anything else, names the file system cannot take included
};

// The code the system gave for a failed file operation (errno on POSIX,
// GetLastError() on Windows) as a file error. Never FsError::none: a failure
// that came without a code is still a failure.
FsError fsErrorFromSystemCode(unsigned long code);

}  // namespace platform
