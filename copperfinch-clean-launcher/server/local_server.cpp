#include "local_server.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>

#include "connection.hpp"
#include "header_lines.hpp"
#include "local_error.hpp"
#include "sending.hpp"
#include "pool_visit.hpp"
#include "work_pool.hpp"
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
constexpr std::size_t kHeaderRead = 16384;
// Long enough for a reply already sent to reach the browser before the close.
constexpr auto kLingerTime = std::chrono::seconds(2);

// What every connection of a serve task reads: the route table, the header time
// limit, and where work that may wait runs.
struct ServingState {
  Router router;
  std::chrono::steady_clock::duration headerTimeLimit;
  WorkPool* pool = nullptr;
};

// Takes what has arrived of a new connection's first request, without waiting:
// mostly all of it is there by the time the connection is accepted, and read at
// once it is answered in this turn of the serving thread, where an asynchronous
// read would hand it over in the next, behind every other connection's work.
// False when the client has gone.
bool readArrived(beast::tcp_stream& stream, RequestBuffer& buffer) {
  boost::system::error_code error;
  std::size_t n = stream.socket().read_some(buffer.prepare(kFirstRead), error);
  buffer.commit(n);
  return error ? error == asio::error::would_block : n > 0;
}

// Waits for the first bytes of the next request on a kept connection, for as
// long as the client likes. Reading rather than only waiting for readiness saves
// a system call per request: asio tries the read at once, and a wait would re-arm
// epoll. (A read of our own first would mostly find nothing yet and cost one.)
asio::awaitable<bool> awaitNextRequest(beast::tcp_stream& stream, RequestBuffer& buffer) {
  if (buffer.size() > 0) co_return true;
  auto [error, n] = co_await stream.async_read_some(buffer.prepare(kFirstRead), kTuple);
  buffer.commit(n);
  co_return !error;
}

// RFC 9112 section 2.2: empty lines before a request are passed over.
void skipEmptyLines(RequestBuffer& buffer) {
  for (;;) {
    auto bytes = buffer.data();
    std::string_view text(static_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("\r\n")) buffer.consume(2);
    else if (text.starts_with("\n")) buffer.consume(1);
    else return;
  }
}

struct HeaderRead {
  boost::system::error_code error;
  LongLine longLine = LongLine::none;
};

// Parses the header from the bytes read so far; need_more while it is not all
// there. Mostly the first read holds all of it.
void parseBuffered(http::request_parser<http::empty_body>& parser, RequestBuffer& buffer, HeaderLineScan& scan,
                   HeaderRead& read) {
  if (!scan.pastRequestLine) skipEmptyLines(buffer);
  if (buffer.size() == 0) {
    read.error = http::error::need_more;
    return;
  }
  auto bytes = buffer.data();
  read.longLine = findOverlongLine(scan, std::string_view(static_cast<const char*>(bytes.data()), bytes.size()));
  if (read.longLine != LongLine::none) {
    read.error = http::error::header_limit;
    return;
  }
  // The parser takes the request line and whole fields as soon as they are there.
  read.error = {};
  std::size_t taken = parser.put(bytes, read.error);
  buffer.consume(taken);
  forgetConsumed(scan, taken);
}

// Reads until the request header is complete, within the header time limit.
// Parsing what is already buffered first spares a header that has arrived whole
// the trip of an asynchronous read through the scheduler.
asio::awaitable<HeaderRead> readHeader(beast::tcp_stream& stream, RequestBuffer& buffer,
                                       http::request_parser<http::empty_body>& parser,
                                       std::chrono::steady_clock::duration limit) {
  HeaderLineScan scan;
  HeaderRead read;
  parseBuffered(parser, buffer, scan, read);
  if (read.error != http::error::need_more) co_return read;
  stream.expires_after(limit);
  while (read.error == http::error::need_more) {
    auto [readError, n] = co_await stream.async_read_some(buffer.prepare(kHeaderRead), kTuple);
    buffer.commit(n);
    if (readError)
      read.error = readError;
    else
      parseBuffered(parser, buffer, scan, read);
  }
  stream.expires_never();
  co_return read;
}

asio::awaitable<bool> drainBody(Connection& connection) {
  boost::optional<std::uint64_t> length = connection.parser.content_length_remaining();
  if (!length || *length > kDrainLimit) co_return false;
  http::request_parser<http::buffer_body> bodyParser(std::move(connection.parser));
  char sink[8192];
  while (!bodyParser.is_done()) {
    bodyParser.get().body().data = sink;
    bodyParser.get().body().size = sizeof sink;
    auto [error, n] = co_await http::async_read(connection.stream, connection.buffer, bodyParser, kTuple);
    if (error && error != http::error::need_buffer) co_return false;
  }
  co_return true;
}

// For a connection closed with request bytes still unread: stop sending, then
// read and drop what comes for a short while, so that the reply already sent is
// not lost to a reset.
asio::awaitable<void> closeGently(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(kLingerTime);
  char sink[8192];
  for (;;) {
    auto [error, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
    if (error) break;
  }
}

// Answers bytes that are no request header we can take, then closes: the rest of
// the header may still be on its way.
asio::awaitable<void> answerUnreadable(Exchange& exchange, http::status status, std::string_view text) {
  exchange.connection.keepAlive = false;
  Answer answer;
  makeLocalError(answer.reply, static_cast<unsigned>(status), text);
  co_await sendAnswer(exchange, std::move(answer));
  co_await closeGently(exchange.connection.stream);
}

// RFC 9112: a body whose length cannot be known (sections 6.1 and 6.3), and an
// HTTP/1.1 request with no Host or more than one (section 3.2), must be refused
// and the connection closed, lest a body's bytes be read as a request.
bool mustBeRefused(const http::request_parser<http::empty_body>& parser) {
  const auto& request = parser.get();
  std::size_t hosts = request.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && request.version() >= 11)) return true;
  if (request.find(http::field::transfer_encoding) == request.end()) return false;
  return request.version() < 11 || !parser.chunked();
}

// For a handler that threw: the connection's state is unknown, so it ends, and
// a client that has had no reply yet still gets one.
asio::awaitable<void> answerThrown(Exchange& exchange) {
  exchange.connection.closeAfter = true;
  if (exchange.connection.replyStarted) co_return;
  Answer answer;
  makeLocalError(answer.reply, 500, "500 Internal Server Error");
  co_await sendAnswer(exchange, std::move(answer));
}

// A pool handler's one visit: it decides, and sends what it can of its answer
// there (all of a file at hand's, mostly), closing the file once read. Tried at
// hand first, where its handler offers that: then the serving thread answers
// itself, and visits the pool only for a read that would wait.
asio::awaitable<void> answerOnPool(const Handler& handler, Exchange& exchange) {
  if (handler.atHand) {
    std::optional<Answer> answer = handler.atHand(exchange);
    if (answer) {
      co_await sendAnswer(exchange, std::move(*answer), true);
      co_return;
    }
  }
  Connection& connection = exchange.connection;
  ReplyContext context = replyContext(exchange);
  auto socket = connection.stream.socket().native_handle();
  struct Visited {
    Outgoing out;
    Step step = Step::failed;
  };
  std::optional<Visited> visited = co_await visitPool(connection, [&, context, socket](SocketTurn& turn) {
    Visited done{startOutgoing(context, handler.plain(exchange), false)};
    if (!turn.take()) {
      done.out.file = {};  // the browser has left: closed here, where it was opened
      return done;
    }
    done.step = sendSome(socket, done.out, Where::mayWait);
    turn.give();
    return done;
  });
  if (!visited) {
    connection.closeAfter = true;
    co_return;
  }
  co_await deliver(connection, visited->out, visited->step);
}

// Routes the exchange, runs its handler where its route says, and sends the
// answer. A plain handler's answer is a call away; only pool work and the
// relay's coroutines cost a suspension.
asio::awaitable<void> answerExchange(const ServingState& server, Exchange& exchange) {
  Routed routed = server.router(exchange);
  const Handler* handler = routed.handler;
  if (!handler) {
    co_await sendAnswer(exchange, std::move(routed.answer));
  } else if (handler->coroutine) {
    Answer answer = co_await handler->coroutine(exchange);
    co_await sendAnswer(exchange, std::move(answer));
  } else if (handler->runs == Runs::pool) {
    co_await answerOnPool(*handler, exchange);
  } else {
    co_await sendAnswer(exchange, handler->plain(exchange));
  }
}

// After a request with a large header its blocks from the system go back rather
// than stay for the connection's idle life.
void trimBuffer(RequestBuffer& buffer) {
  if (buffer.capacity() >= PagedLargeBlocks<char>::kPagedFrom) buffer.shrink_to_fit();
}

asio::awaitable<void> serveConnection(tcp::socket socket, std::shared_ptr<const ServingState> server) {
  // Replies are written whole; waiting to fill segments only delays the last one.
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // Writes are tried at once and fall back to waiting (sendBytes).
  socket.non_blocking(true, ignored);
  beast::tcp_stream stream(std::move(socket));
  RequestBuffer buffer;
  // The first request's wait counts against the header time limit (readHeader).
  if (!readArrived(stream, buffer)) co_return;
  for (bool first = true;; first = false) {
    // GCC 12 miscompiles co_await inside && and ||, hence the plain statements here.
    if (!first) {
      bool arriving = co_await awaitNextRequest(stream, buffer);
      if (!arriving) break;
    }
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    HeaderRead read = co_await readHeader(stream, buffer, parser, server->headerTimeLimit);
    Connection connection{.stream = stream, .buffer = buffer, .parser = parser, .pool = server->pool};
    Exchange exchange{.connection = connection};
    if (read.error) {
      // A closed connection or the time limit ends it silently; bytes that are
      // not a request header get their answer first.
      if (read.longLine == LongLine::requestLine) {
        co_await answerUnreadable(exchange, http::status::uri_too_long, "414 URI Too Long");
      } else if (read.error == http::error::header_limit) {
        co_await answerUnreadable(exchange, http::status::request_header_fields_too_large,
                                  "431 Request Header Fields Too Large");
      } else if (read.error.category() == http::make_error_code(http::error::bad_target).category()) {
        co_await answerUnreadable(exchange, http::status::bad_request, "400 Bad Request");
      }
      break;
    }
    if (mustBeRefused(parser)) {
      co_await answerUnreadable(exchange, http::status::bad_request, "400 Bad Request");
      break;
    }
    connection.keepAlive = parser.get().keep_alive();
    // Nothing a handler throws may end the serving thread. Caught here rather than
    // in a frame of its own, which every request would pay for.
    bool thrown = false;
    try {
      co_await answerExchange(*server, exchange);
    } catch (const std::exception&) {
      thrown = true;
    }
    if (thrown) co_await answerThrown(exchange);
    // Whether the connection goes on is decided here alone, from what the
    // exchange left behind.
    bool bodyLeft = bodyPending(exchange);
    bool reusable = keepsConnection(connection);
    // Most requests have no body left; only the others pay for a draining frame.
    if (reusable && bodyLeft) reusable = co_await drainBody(connection);
    if (!reusable) {
      if (bodyLeft) co_await closeGently(stream);
      break;
    }
    trimBuffer(buffer);
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

bool acceptFailedForGood(const tcp::acceptor& acceptor, boost::system::error_code error) {
  return !acceptor.is_open() || error == asio::error::operation_aborted ||
         error == asio::error::bad_descriptor;
}

void serveAccepted(tcp::acceptor& acceptor, tcp::socket socket, const std::shared_ptr<const ServingState>& server) {
  asio::co_spawn(acceptor.get_executor(), serveConnection(std::move(socket), server), asio::detached);
}

// Takes every connection already waiting, without waiting: a busy serving thread
// comes back to its acceptor once a turn, and one connection a turn would leave
// a probe behind every connection that came before it.
void acceptWaiting(tcp::acceptor& acceptor, const std::shared_ptr<const ServingState>& server) {
  for (;;) {
    boost::system::error_code error;
    tcp::socket socket = acceptor.accept(error);
    if (error) return;
    serveAccepted(acceptor, std::move(socket), server);
  }
}

asio::awaitable<void> acceptConnections(tcp::acceptor& acceptor, std::shared_ptr<const ServingState> server) {
  boost::system::error_code ignored;
  acceptor.non_blocking(true, ignored);
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kTuple);
    if (!error) {
      pause = std::chrono::milliseconds(5);
      serveAccepted(acceptor, std::move(socket), server);
      acceptWaiting(acceptor, server);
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

std::optional<Listener> listenOnLoopback(std::uint16_t port) {
  Listener listener;
  listener.context = std::make_unique<asio::io_context>();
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

ServeTask startServeTask(LocalServer server, Listener listener, std::function<void()> whenEnded) {
  ServeTask task;
  task.context = std::move(listener.context);
  task.acceptor = std::move(listener.acceptor);
  auto ended = std::make_shared<std::promise<void>>();
  task.ended = ended->get_future().share();
  task.pool = std::make_unique<WorkPool>();
  auto shared = std::make_shared<const ServingState>(
      ServingState{std::move(server.handler), server.headerTimeLimit, task.pool.get()});
  asio::co_spawn(*task.context, acceptConnections(*task.acceptor, shared),
                 [ended, whenEnded = std::move(whenEnded)](std::exception_ptr) {
                   if (whenEnded) whenEnded();
                   ended->set_value();
                 });
  task.serving = std::thread([context = task.context.get()] { context->run(); });
  return task;
}

void closeListeningSocket(ServeTask& task) {
  auto closeNow = [acceptor = task.acceptor.get()] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  };
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  asio::post(*task.context, [closeNow, closed] {
    closeNow();
    closed->set_value();
  });
  // A context that has run out of work runs nothing more, and its thread no
  // longer touches the socket: then the socket is ours to close.
  while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    if (task.context->stopped()) return closeNow();
  }
}

void stopServeTask(ServeTask& task) {
  task.context->stop();
  if (task.serving.joinable()) task.serving.join();
  if (task.pool) task.pool->stop();
}

ServeTask::ServeTask() = default;
ServeTask::ServeTask(ServeTask&&) noexcept = default;
ServeTask& ServeTask::operator=(ServeTask&&) noexcept = default;
ServeTask::~ServeTask() = default;

}  // namespace server
