// GetLastError() codes as file errors, for every Windows file of the platform.
#include <windows.h>

#include "fs_error.hpp"

namespace platform {

// Codes deliberately left to `other`:
// - ERROR_SHARING_VIOLATION: another program holds the file open and shares
//   less than we ask for. The entry exists and no permission is missing; the
//   refusal lasts only while that program keeps it open.
// - ERROR_INVALID_NAME: the file system cannot take the name at all (wildcards,
//   a quotation mark, a control character), so it names no file that could be missing.
FsError fsErrorFromSystemCode(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    // The server of a \\server\share path does not answer to that name: nothing
    // lies at the path for us.
    case ERROR_BAD_NETPATH:
      return FsError::notFound;
    case ERROR_ACCESS_DENIED:
      return FsError::accessDenied;
    default:
      return FsError::other;
  }
}

}  // namespace platform
