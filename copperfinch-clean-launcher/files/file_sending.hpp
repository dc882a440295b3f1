#pragma once
// Sending a file's bytes: the header with the length declared, then the file in
// bounded pieces straight from disk.
#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "byte_ranges.hpp"
#include "platform/file_reading.hpp"
#include "server/exchange.hpp"

namespace files {

// Which bytes of the file the reply carries, and with which status.
struct BodyPlan {
  unsigned status = 200;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// Never more than this much of a file is held in memory for one reply.
inline constexpr std::size_t kPieceSize = 128 * 1024;

// Sends `reply`'s headers with the plan's status and "Content-Length", then,
// unless the request is HEAD, the planned bytes read from `file`. A client that
// goes away, or a file that ends before the declared length, stops the sending
// and marks the connection for closing; the caller's file is closed by its owner.
boost::asio::awaitable<void> sendFileContent(server::Exchange& exchange, const server::Reply& reply,
                                             platform::OpenedFile& file, BodyPlan plan);

// Sends `reply`'s headers with status 206 and the multipart body's exact length,
// then, unless the request is HEAD, each part's text followed by its bytes, and
// the closing text. Stops like sendFileContent when the client goes away.
boost::asio::awaitable<void> sendMultipartContent(server::Exchange& exchange, const server::Reply& reply,
                                                  platform::OpenedFile& file, const MultipartBody& body);

}  // namespace files
