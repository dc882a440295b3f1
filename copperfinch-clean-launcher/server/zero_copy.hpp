#pragma once
// File bytes to a socket without copying them through the process, where the
// system offers it: sendfile on Linux. One file per system, chosen by the build;
// the Windows file offers nothing (docs/decisions/send-loop.md: why not
// TransmitFile), and there the server reads the file in pieces itself. The
// socket does not block: these calls return when it is full.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

#include "platform/file_reading.hpp"

namespace server {

// Writes what the socket takes of `first` then `second` at once, from any thread
// (the socket's asio object is not touched): the count written, or `full` when it
// took nothing, or `failed`.
struct Written {
  enum Outcome { some, full, failed } outcome = failed;
  std::size_t bytes = 0;
};
Written sendNow(boost::asio::ip::tcp::socket::native_handle_type socket, boost::asio::const_buffer first,
                boost::asio::const_buffer second);

// Whether sendFileRange does anything on this system.
bool zeroCopyAvailable();

struct RangeSent {
  enum Outcome { done, full, failed } outcome = failed;  // full: the socket took no more
  std::uint64_t fileBytes = 0;                          // of the range, sent by this call
};

// Sends what is left of `held` (header or multipart text, emptied as it leaves),
// then up to `length` bytes of `file` from `offset` on. `failed` when the client
// went away or the file ended early.
RangeSent sendFileRange(boost::asio::ip::tcp::socket::native_handle_type socket, std::string& held,
                        platform::OpenedFile& file, std::uint64_t offset, std::uint64_t length);

}  // namespace server
