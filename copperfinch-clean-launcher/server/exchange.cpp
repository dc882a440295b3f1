#include "exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <limits>
#include <optional>

#include "connection.hpp"
#include "pool_visit.hpp"

namespace server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A body is read into pieces that double from the first size up to the largest:
// its memory follows what has arrived, and what has arrived is never copied.
constexpr std::size_t kFirstPiece = 16384;
constexpr std::size_t kLargestPiece = 1024 * 1024;

BodyFailure failureOf(boost::system::error_code error) {
  if (error == http::error::body_limit) return BodyFailure::tooLarge;
  if (error == http::error::end_of_stream || error == http::error::partial_message) return BodyFailure::clientGone;
  if (error.category() == http::make_error_code(http::error::bad_chunk).category()) return BodyFailure::malformed;
  return BodyFailure::clientGone;
}

std::size_t nextPieceSize(const RequestBody& read, std::uint64_t room) {
  std::size_t size = read.pieces.empty() ? kFirstPiece : std::min(read.pieces.back().size() * 2, kLargestPiece);
  return static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
}

asio::awaitable<RequestBody> readPieces(Connection& connection, http::request_parser<http::buffer_body>& parser,
                                        std::uint64_t limit) {
  RequestBody read;
  std::uint64_t total = 0;
  std::size_t filled = 0;  // of the last piece
  while (!parser.is_done()) {
    if (read.pieces.empty() || filled == read.pieces.back().size()) {
      read.pieces.emplace_back(nextPieceSize(read, limit + 1 - total), '\0');
      filled = 0;
    }
    std::string& piece = read.pieces.back();
    parser.get().body().data = piece.data() + filled;
    parser.get().body().size = piece.size() - filled;
    auto [error, n] = co_await http::async_read(connection.stream, connection.buffer, parser, kTuple);
    std::size_t got = piece.size() - filled - parser.get().body().size;
    filled += got;
    total += got;
    if (error && error != http::error::need_buffer) read.failure = failureOf(error);
    if (total > limit) read.failure = BodyFailure::tooLarge;
    if (read.failure != BodyFailure::none) break;
  }
  if (read.failure != BodyFailure::none) read.pieces.clear();
  if (!read.pieces.empty()) read.pieces.back().resize(filled);
  co_return read;
}

}  // namespace

const http::request<http::empty_body>& Exchange::request() const { return connection.parser.get(); }

std::uint16_t localPort(const Exchange& exchange) {
  boost::system::error_code error;
  auto endpoint = exchange.connection.stream.socket().local_endpoint(error);
  return error ? 0 : endpoint.port();
}

void endAfterReply(Exchange& exchange) { exchange.connection.closeAfter = true; }

bool endsAfterReply(const Exchange& exchange) { return exchange.connection.closeAfter; }

bool bodyPending(const Exchange& exchange) {
  const Connection& connection = exchange.connection;
  return connection.body == BodyState::broken ||
         (connection.body == BodyState::unread && !connection.parser.is_done());
}

asio::awaitable<RequestBody> readBody(Exchange& exchange, std::uint64_t limit) {
  Connection& connection = exchange.connection;
  if (!bodyPending(exchange)) co_return RequestBody{};
  limit = std::min(limit, std::numeric_limits<std::uint64_t>::max() - 1);
  // A declared length was checked only against the header parser's limit.
  boost::optional<std::uint64_t> declared = connection.parser.content_length();
  RequestBody read{{}, BodyFailure::tooLarge};
  if (connection.body == BodyState::broken) read.failure = BodyFailure::malformed;
  if (connection.body == BodyState::unread && !(declared && *declared > limit)) {
    // The header parser becomes one with a body for the read; the header goes
    // back to it afterwards, where request() finds it.
    http::request_parser<http::buffer_body> parser(std::move(connection.parser));
    parser.body_limit(limit + 1);
    read = co_await readPieces(connection, parser, limit);
    connection.parser.get().base() = std::move(parser.get().base());
  }
  connection.body = read.failure == BodyFailure::none ? BodyState::read : BodyState::broken;
  if (read.failure != BodyFailure::none) connection.closeAfter = true;
  co_return read;
}

std::size_t bodySize(const RequestBody& body) {
  std::size_t size = 0;
  for (const std::string& piece : body.pieces) size += piece.size();
  return size;
}

std::string joinBody(RequestBody body) {
  if (body.pieces.size() == 1) return std::move(body.pieces.front());
  std::string whole;
  whole.reserve(bodySize(body));
  for (std::string& piece : body.pieces) {
    whole += piece;
    std::string().swap(piece);
  }
  return whole;
}

asio::awaitable<bool> runOnPool(Exchange& exchange, std::function<void()> work) {
  std::optional<bool> ran = co_await visitPool(exchange.connection, [&work](SocketTurn&) {
    work();
    return true;
  });
  co_return ran.has_value();
}

}  // namespace server
