#pragma once
// The bytes read from a connection and not yet parsed. A header may take up to
// a megabyte; many clients sending such headers at once would leave the C
// runtime's heap that much larger for good, so blocks of that kind come from
// the system and go back to it when the connection ends.
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <new>

#include "platform/pages.hpp"

namespace server {

template <class T>
struct PagedLargeBlocks {
  using value_type = T;
  static constexpr std::size_t kPagedFrom = 64 * 1024;

  PagedLargeBlocks() = default;
  template <class U>
  PagedLargeBlocks(const PagedLargeBlocks<U>&) {}

  T* allocate(std::size_t n) {
    std::size_t bytes = n * sizeof(T);
    if (bytes < kPagedFrom) return static_cast<T*>(::operator new(bytes));
    void* pages = platform::reservePages(bytes);
    if (!pages) throw std::bad_alloc();
    return static_cast<T*>(pages);
  }
  void deallocate(T* block, std::size_t n) {
    std::size_t bytes = n * sizeof(T);
    if (bytes < kPagedFrom) return ::operator delete(block);
    platform::releasePages(block, bytes);
  }
  template <class U>
  bool operator==(const PagedLargeBlocks<U>&) const {
    return true;
  }
};

using RequestBuffer = boost::beast::basic_flat_buffer<PagedLargeBlocks<char>>;

}  // namespace server
