// errno values as file errors, for the POSIX stand-in.
#include <cerrno>

#include "fs_error.hpp"

namespace platform {

FsError fsErrorFromSystemCode(unsigned long code) {
  switch (code) {
    case ENOENT:
    // A plain file where the path needs a directory: the rest cannot exist.
    case ENOTDIR:
      return FsError::notFound;
    // EPERM is what an immutable or append-only entry, or a sticky directory,
    // gives for a removal: a refusal all the same.
    case EACCES:
    case EPERM:
      return FsError::accessDenied;
    default:
      return FsError::other;
  }
}

}  // namespace platform
