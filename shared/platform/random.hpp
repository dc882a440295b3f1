#pragma once
// Bytes from the operating system's cryptographic random source.
#include <cstddef>

namespace platform {

// Fills `size` bytes; false when the source fails.
bool randomBytes(unsigned char* out, std::size_t size);

}  // namespace platform
