#pragma once
// Memory taken straight from the system and given back to it on release, for
// large buffers whose peak must not stay with the process once they are freed
// (the C runtime's heap keeps freed memory for reuse).
#include <cstddef>

namespace platform {

// `bytes` of zeroed, readable and writable memory; nullptr when none is left.
void* reservePages(std::size_t bytes);

// Gives back what reservePages returned, with the same size.
void releasePages(void* pages, std::size_t bytes);

}  // namespace platform
