#include "pages.hpp"

#include <malloc.h>
#include <windows.h>

namespace platform {

void* reservePages(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void releasePages(void* pages, std::size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

// The Windows heap allocates blocks of about half a megabyte and more with
// VirtualAlloc and gives them back on free already.
void keepHeapSmall() {}

void releaseFreedMemory() { _heapmin(); }

}  // namespace platform
