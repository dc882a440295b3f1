#pragma once
// Sending a file's bytes to a socket without copying them through the process,
// where the system offers it (sendfile on Linux). Elsewhere the caller reads and
// writes in pieces itself.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string_view>

#include "platform/file_reading.hpp"

namespace files {

// Whether sendFileZeroCopy does anything on this system.
bool zeroCopyAvailable();

// Sends `prefix` (header or multipart text), then `length` bytes of `file` from
// `offset` on. False when the client went away or the file ended early.
boost::asio::awaitable<bool> sendFileZeroCopy(boost::asio::ip::tcp::socket& socket, std::string_view prefix,
                                              platform::OpenedFile& file, std::uint64_t offset, std::uint64_t length);

}  // namespace files
