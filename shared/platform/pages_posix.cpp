#include "pages.hpp"

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void* reservePages(std::size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void releasePages(void* pages, std::size_t bytes) { munmap(pages, bytes); }

void keepHeapSmall() {
#if defined(__GLIBC__)
  // A thread's own heap keeps what it freed at its top, which malloc_trim does
  // not reach; the one main heap it does.
  mallopt(M_ARENA_MAX, 1);
  // Setting the thresholds also stops glibc from raising them on its own.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace platform
