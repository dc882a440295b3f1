#include "exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <limits>
#include <optional>

#include "connection.hpp"
#include "aside.hpp"

namespace server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyPiece = 16384;

BodyFailure failureOf(boost::system::error_code error) {
  if (error == http::error::body_limit) return BodyFailure::tooLarge;
  if (error == http::error::end_of_stream || error == http::error::partial_message) return BodyFailure::clientGone;
  if (error.category() == http::make_error_code(http::error::bad_chunk).category()) return BodyFailure::malformed;
  return BodyFailure::clientGone;
}

// Gathers the body piece by piece, so that its memory follows what has arrived
// rather than what the header declares.
asio::awaitable<RequestBody> readPieces(beast::tcp_stream& stream, RequestBuffer& buffer,
                                        http::request_parser<http::buffer_body>& parser, std::uint64_t limit) {
  RequestBody read;
  std::string& body = read.bytes;
  while (!parser.is_done()) {
    std::size_t had = body.size();
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kBodyPiece, limit + 1 - had));
    body.resize(had + room);
    parser.get().body().data = body.data() + had;
    parser.get().body().size = room;
    auto [error, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    body.resize(had + room - parser.get().body().size);
    if (error && error != http::error::need_buffer) read.failure = failureOf(error);
    if (!error && body.size() > limit) read.failure = BodyFailure::tooLarge;
    if (read.failure != BodyFailure::none) break;
  }
  if (read.failure != BodyFailure::none) body.clear();
  co_return read;
}

}  // namespace

const http::request<http::empty_body>& Exchange::request() const { return connection.parser.get(); }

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
    read = co_await readPieces(connection.stream, connection.buffer, parser, limit);
    connection.parser.get().base() = std::move(parser.get().base());
  }
  connection.body = read.failure == BodyFailure::none ? BodyState::read : BodyState::broken;
  if (read.failure != BodyFailure::none) connection.closeAfter = true;
  co_return read;
}

asio::awaitable<void> runAside(Exchange& exchange, std::function<void()> work) {
  co_await runOnProcessors(exchange.connection.aside, [&work] {
    work();
    return true;
  });
}

}  // namespace server
