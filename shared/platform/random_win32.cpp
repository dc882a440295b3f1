/*
 * Fills the buffer in one BCryptGenRandom call; a negative NTSTATUS means failure.
 */
#include <windows.h>
#include <bcrypt.h>

#include "random.hpp"

namespace platform {

bool randomBytes(unsigned char* out, std::size_t size) {
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace platform
