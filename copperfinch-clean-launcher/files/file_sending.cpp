#include "file_sending.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <memory>

namespace files {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = server::http;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string headerBytes(http::response<http::empty_body>& head) {
  http::response_serializer<http::empty_body> serializer(head);
  serializer.split(true);
  std::string bytes;
  boost::system::error_code error;
  while (!error && !serializer.is_header_done()) {
    serializer.next(error, [&](boost::system::error_code&, const auto& buffers) {
      bytes += beast::buffers_to_string(buffers);
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return bytes;
}

asio::awaitable<bool> write(server::Exchange& exchange, std::array<asio::const_buffer, 2> buffers) {
  auto [error, written] = co_await asio::async_write(exchange.stream, buffers, kTuple);
  co_return !error;
}

}  // namespace

asio::awaitable<void> sendFileContent(server::Exchange& exchange, server::Reply reply, platform::OpenedFile& file,
                                      BodyPlan plan) {
  http::response<http::empty_body> head(std::move(reply.base()));
  head.version(11);
  head.result(plan.status);
  head.keep_alive(exchange.keepAlive && !exchange.closeAfter);
  head.content_length(plan.length);
  std::string header = headerBytes(head);
  bool sendBody = !exchange.isHead() && plan.length > 0;
  if (sendBody && plan.first != 0 && !platform::seekFile(file, plan.first)) {
    exchange.closeAfter = true;  // nothing sent yet, and nothing right to send
    co_return;
  }
  if (!sendBody) {
    if (!co_await write(exchange, {asio::buffer(header), asio::const_buffer()})) exchange.closeAfter = true;
    co_return;
  }
  // The header goes out with the first piece: one write for a small file.
  std::size_t pieceSize = static_cast<std::size_t>(std::min<std::uint64_t>(plan.length, kPieceSize));
  auto piece = std::make_unique_for_overwrite<char[]>(pieceSize);
  for (std::uint64_t remaining = plan.length; remaining > 0;) {
    std::int64_t got = platform::readFile(file, piece.get(), std::min<std::uint64_t>(remaining, pieceSize));
    bool sent = got > 0 && co_await write(exchange, {asio::buffer(header), asio::buffer(piece.get(), static_cast<std::size_t>(got))});
    if (!sent) {
      // The declared length can no longer be kept: only closing tells the client.
      exchange.closeAfter = true;
      co_return;
    }
    header.clear();
    remaining -= static_cast<std::uint64_t>(got);
  }
}

}  // namespace files
