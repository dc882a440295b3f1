/*
 * Fills the buffer from getrandom, going on after short reads until no byte is left to fill.
 */
#include <sys/random.h>

#include <cerrno>

#include "random.hpp"

namespace platform {

bool randomBytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace platform
