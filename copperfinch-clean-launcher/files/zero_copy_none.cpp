/*
 * Refuses zero-copy sending outright: not even the prefix is written, so callers must check
 * zeroCopyAvailable first.
 */
#include "zero_copy.hpp"

namespace files {

bool zeroCopyAvailable() { return false; }

boost::asio::awaitable<bool> sendFileZeroCopy(boost::asio::ip::tcp::socket&, std::string_view,
                                              platform::OpenedFile&, std::uint64_t, std::uint64_t) {
  co_return false;
}

}  // namespace files
