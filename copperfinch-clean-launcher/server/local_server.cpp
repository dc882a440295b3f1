#include "local_server.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "../port_file.hpp"
#include "reply_head.hpp"
#include "platform/listening_socket.hpp"

namespace server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::uint64_t kHeaderLimit = 1 << 20;
// A body the handler left unread is read and dropped up to this size so the
// connection can carry the next request; beyond it the connection is closed.
constexpr std::uint64_t kDrainLimit = 256 * 1024;
constexpr std::size_t kFirstRead = 4096;

// Reads the first bytes of the next request, waiting for as long as the client
// likes. Reading rather than only waiting for readiness saves a system call per
// request: the bytes are often there already, and a wait would re-arm epoll.
asio::awaitable<bool> awaitNextRequest(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
  if (buffer.size() > 0) co_return true;
  auto [error, n] = co_await stream.async_read_some(buffer.prepare(kFirstRead), kTuple);
  buffer.commit(n);
  co_return !error;
}

// Parses the header from the bytes already read, which mostly hold all of it;
// need_more when they do not. An asynchronous read of a header already here
// would only post its completion through the scheduler.
boost::system::error_code parseBuffered(http::request_parser<http::empty_body>& parser, beast::flat_buffer& buffer) {
  if (buffer.size() == 0) return http::error::need_more;
  boost::system::error_code error;
  buffer.consume(parser.put(buffer.data(), error));
  return error;
}

asio::awaitable<bool> drainBody(Exchange& exchange) {
  boost::optional<std::uint64_t> length = exchange.parser.content_length_remaining();
  if (!length || *length > kDrainLimit) co_return false;
  http::request_parser<http::buffer_body> bodyParser(std::move(exchange.parser));
  char sink[8192];
  while (!bodyParser.is_done()) {
    bodyParser.get().body().data = sink;
    bodyParser.get().body().size = sizeof sink;
    auto [error, n] = co_await http::async_read(exchange.stream, exchange.buffer, bodyParser, kTuple);
    if (error && error != http::error::need_buffer) co_return false;
  }
  co_return true;
}

asio::awaitable<void> answerMalformed(beast::tcp_stream& stream) {
  Reply reply(http::status::bad_request, 11);
  reply.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.set(http::field::connection, "close");
  reply.body() = "400 Bad Request\n";
  reply.prepare_payload();
  co_await http::async_write(stream, reply, kTuple);
}

asio::awaitable<void> serveConnection(tcp::socket socket, std::shared_ptr<const LocalServer> server) {
  // Replies are written whole; waiting to fill segments only delays the last one.
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // Writes are tried at once and fall back to waiting (sendBytes).
  socket.non_blocking(true, ignored);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    // GCC 12 miscompiles co_await inside && and ||, hence the plain statements here.
    if (!first) {
      bool arriving = co_await awaitNextRequest(stream, buffer);
      if (!arriving) break;
    }
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    boost::system::error_code readError = parseBuffered(parser, buffer);
    if (readError == http::error::need_more) {
      stream.expires_after(server->headerTimeLimit);
      std::tie(readError, std::ignore) = co_await http::async_read_header(stream, buffer, parser, kTuple);
      stream.expires_never();
    }
    if (readError) {
      bool malformed = readError.category() == http::make_error_code(http::error::bad_target).category() &&
                       readError != http::error::end_of_stream && readError != http::error::partial_message;
      if (malformed) co_await answerMalformed(stream);
      break;
    }
    Exchange exchange{.stream = stream, .buffer = buffer, .parser = parser};
    exchange.keepAlive = parser.get().keep_alive();
    co_await server->handler(exchange);
    if (exchange.closeAfter || !exchange.keepAlive) break;
    // Most requests have no body left; only the others pay for a draining frame.
    if (!exchange.bodyRead && !exchange.parser.is_done()) {
      bool drained = co_await drainBody(exchange);
      if (!drained) break;
    }
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

bool acceptFailedForGood(const tcp::acceptor& acceptor, boost::system::error_code error) {
  return !acceptor.is_open() || error == asio::error::operation_aborted ||
         error == asio::error::bad_descriptor;
}

asio::awaitable<void> acceptConnections(tcp::acceptor& acceptor, std::shared_ptr<const LocalServer> server) {
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kTuple);
    if (!error) {
      pause = std::chrono::milliseconds(5);
      asio::co_spawn(acceptor.get_executor(), serveConnection(std::move(socket), server), asio::detached);
      continue;
    }
    if (acceptFailedForGood(acceptor, error)) co_return;
    // Running out of descriptors and the like passes; wait a little and go on.
    asio::steady_timer timer(acceptor.get_executor(), pause);
    co_await timer.async_wait(kTuple);
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

}  // namespace

asio::awaitable<bool> sendBytes(Exchange& exchange, std::array<asio::const_buffer, 2> bytes) {
  // The socket does not block (see serveConnection), so a write that finds no
  // room returns at once; only then does the send wait. Writing here rather than
  // through an asynchronous write saves a trip through the scheduler.
  boost::system::error_code error;
  std::size_t written = exchange.stream.socket().write_some(bytes, error);
  if (error && error != asio::error::would_block) co_return false;
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(bytes);
  rest.consume(written);
  if (beast::buffer_bytes(rest) == 0) co_return true;
  auto [waitError, n] = co_await asio::async_write(exchange.stream.socket(), rest, kTuple);
  co_return !waitError;
}

asio::awaitable<void> sendReply(Exchange& exchange, Reply reply) {
  // A 304 has no body and, unlike every other reply here, declares no length.
  std::optional<std::uint64_t> length;
  if (reply.result() != http::status::not_modified) length = reply.body().size();
  std::string head;
  head.reserve(kHeadReserve);
  appendReplyHead(head, reply, {reply.result_int(), length, exchange.keepAlive && !exchange.closeAfter});
  std::array<asio::const_buffer, 2> bytes{asio::buffer(head), asio::buffer(reply.body())};
  if (exchange.isHead()) bytes[1] = {};
  bool sent = co_await sendBytes(exchange, bytes);
  if (!sent) exchange.closeAfter = true;
}

std::optional<Listener> listenOnLoopback(std::uint16_t port) {
  Listener listener;
  listener.context = std::make_unique<asio::io_context>(1);
  listener.acceptor = std::make_unique<tcp::acceptor>(*listener.context);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  boost::system::error_code error;
  listener.acceptor->open(endpoint.protocol(), error);
  if (error) return std::nullopt;
  platform::prepareListeningSocket(listener.acceptor->native_handle());
  listener.acceptor->bind(endpoint, error);
  if (!error) listener.acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::nullopt;
  return listener;
}

ServeTask startServeTask(LocalServer server, Listener listener, std::string portFilePath,
                         std::int64_t port) {
  ServeTask task;
  task.context = std::move(listener.context);
  task.acceptor = std::move(listener.acceptor);
  auto ended = std::make_shared<std::promise<void>>();
  task.ended = ended->get_future().share();
  auto shared = std::make_shared<const LocalServer>(std::move(server));
  asio::co_spawn(*task.context, acceptConnections(*task.acceptor, shared),
                 [ended, portFilePath = std::move(portFilePath), port](std::exception_ptr) {
                   port_file::removeIfNamesPort(portFilePath, port);
                   ended->set_value();
                 });
  task.thread = std::thread([context = task.context.get()] { context->run(); });
  return task;
}

void closeListeningSocket(ServeTask& task) {
  asio::post(*task.context, [acceptor = task.acceptor.get()] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  });
}

void stopServeTask(ServeTask& task) {
  task.context->stop();
  if (task.thread.joinable()) task.thread.join();
}

}  // namespace server
