// The Windows build sends files in pieces through a buffer of its own (see
// DEVELOPERS.md on why not TransmitFile).
#include "zero_copy.hpp"

namespace server {

bool zeroCopyAvailable() { return false; }

RangeSent sendFileRange(boost::asio::ip::tcp::socket::native_handle_type, std::string&, platform::OpenedFile&,
                        std::uint64_t, std::uint64_t) {
  return {};
}

}  // namespace server
