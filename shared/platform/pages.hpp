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

// Makes the C runtime keep one heap for every thread and give each large block
// back to the system when it is freed, rather than keep a heap per thread and
// the largest block seen so far for reuse (glibc does both by default), so that
// releaseFreedMemory can give back what any thread left. For a process whose
// large blocks are rare and whose peak must not stay: call once, at start.
void keepHeapSmall();

// Hands the C runtime's free memory back to the system, from every thread's heap.
// A heap keeps what was freed for reuse, each thread's apart, so the peak of
// work done on many threads would otherwise stay with the process for good.
// Costs a walk of the heaps: for a process falling idle, not for every request.
void releaseFreedMemory();

}  // namespace platform
