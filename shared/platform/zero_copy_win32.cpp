// The Windows build sends files in pieces through the caller's own buffer.
#include "zero_copy.hpp"

namespace platform {

bool zeroCopyAvailable() { return false; }

boost::asio::awaitable<bool> sendFileZeroCopy(boost::asio::ip::tcp::socket&, std::string_view,
                                              OpenedFile&, std::uint64_t, std::uint64_t) {
  co_return false;
}

}  // namespace platform
