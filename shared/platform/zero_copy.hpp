#pragma once
// Sending a file's bytes to a socket without copying them through the process,
// where the system offers it (sendfile in the POSIX stand-in, which is Linux).
// The Windows build has none: there the caller reads and writes in pieces itself.
// Only the launcher links this, as it needs Boost.Asio.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string_view>

#include "file_reading.hpp"

namespace platform {

// Whether sendFileZeroCopy does anything on this system.
bool zeroCopyAvailable();

// Sends `prefix` (header or multipart text), then `length` bytes of `file` from
// `offset` on. False when the client went away or the file ended early.
boost::asio::awaitable<bool> sendFileZeroCopy(boost::asio::ip::tcp::socket& socket, std::string_view prefix,
                                              OpenedFile& file, std::uint64_t offset, std::uint64_t length);

}  // namespace platform
