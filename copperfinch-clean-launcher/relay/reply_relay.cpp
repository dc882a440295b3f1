#include "reply_relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/write.hpp>
#include <charconv>

#include "files/sniff.hpp"

namespace relay {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using Response = http::response<http::buffer_body>;

// The start of the body, enough of it to sniff a type from when none was given.
struct BodyStart {
  std::string bytes;
  bool ended = false;
  bool failed = false;
};

asio::awaitable<BodyStart> readBodyStart(https::Client& client, bool forSniffing) {
  BodyStart start;
  do {
    https::BodyPiece piece = co_await https::readBody(client);
    start.failed = piece.failed;
    start.ended = !piece.failed && piece.bytes.empty();
    start.bytes += piece.bytes;
  } while (forSniffing && !start.ended && !start.failed && start.bytes.size() < files::kSniffLength);
  co_return start;
}

std::optional<std::uint64_t> declaredLength(const https::Reply& reply) {
  std::optional<std::string_view> text = https::findHeader(reply.headers, "Content-Length");
  std::uint64_t length = 0;
  if (!text || text->empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return length;
}

bool carriesNoBody(unsigned status) { return status == 204 || status == 304; }

// A length the service declared frames the body as it is; otherwise chunks, or
// for an HTTP/1.0 browser the end of the connection.
void frameBody(server::Exchange& exchange, Response& response, const https::Reply& reply, bool chunksAllowed) {
  if (carriesNoBody(reply.status)) return;
  if (std::optional<std::uint64_t> length = declaredLength(reply)) {
    response.content_length(*length);
  } else if (chunksAllowed) {
    response.chunked(true);
  } else {
    exchange.closeAfter = true;
  }
}

// Counts the body bytes written against the declared length, if there is one.
struct Delivery {
  RelayProgress& progress;
  std::optional<std::uint64_t> promised;
  std::uint64_t written = 0;
};

asio::awaitable<bool> writePiece(server::Exchange& exchange, http::response_serializer<http::buffer_body>& writer,
                                 Response& response, std::string& bytes, bool last, Delivery& delivery) {
  response.body().data = bytes.empty() ? nullptr : bytes.data();
  response.body().size = bytes.size();
  response.body().more = !last;
  auto [error, n] = co_await http::async_write(exchange.stream, writer, kTuple);
  bool ok = !error || error == http::error::need_buffer;
  delivery.written += bytes.size();
  if (ok && (last || delivery.written == delivery.promised)) delivery.progress.delivered = true;
  co_return ok;
}

asio::awaitable<bool> copyRest(server::Exchange& exchange, https::Client& client,
                               http::response_serializer<http::buffer_body>& writer, Response& response,
                               Delivery& delivery) {
  for (;;) {
    https::BodyPiece piece = co_await https::readBody(client);
    if (piece.failed) co_return false;
    bool last = piece.bytes.empty();
    bool written = co_await writePiece(exchange, writer, response, piece.bytes, last, delivery);
    if (last || !written) co_return written;
  }
}

asio::awaitable<bool> sendBody(server::Exchange& exchange, https::Client& client,
                               http::response_serializer<http::buffer_body>& writer, Response& response,
                               BodyStart& start, Delivery& delivery) {
  if (!start.bytes.empty() || start.ended) {
    bool written = co_await writePiece(exchange, writer, response, start.bytes, start.ended, delivery);
    if (!written) co_return false;
  }
  if (start.failed) co_return false;
  if (start.ended) co_return true;
  bool copied = co_await copyRest(exchange, client, writer, response, delivery);
  co_return copied;
}

}  // namespace

bool isRelayableStatus(unsigned status) { return status >= 200 && status <= 599; }

asio::awaitable<void> relayReply(server::Exchange& exchange, https::Client& client, const https::Reply& reply,
                                 bool chunksAllowed, RelayProgress& progress) {
  Response response;
  response.version(11);
  response.result(reply.status);
  std::optional<std::string_view> type = https::findHeader(reply.headers, "Content-Type");
  bool typed = type && !type->empty();
  if (typed) response.set(http::field::content_type, *type);
  response.set(http::field::cache_control, "no-store");
  BodyStart start{{}, true, false};
  if (!carriesNoBody(reply.status)) start = co_await readBodyStart(client, !typed);
  if (!typed && !start.bytes.empty()) response.set(http::field::content_type, files::sniffContentType(start.bytes));
  frameBody(exchange, response, reply, chunksAllowed);
  response.keep_alive(exchange.keepAlive && !exchange.closeAfter);
  response.body().data = nullptr;
  response.body().more = !carriesNoBody(reply.status);
  http::response_serializer<http::buffer_body> writer(response);
  exchange.replyStarted = true;
  auto [error, n] = co_await http::async_write_header(exchange.stream, writer, kTuple);
  bool complete = !error;
  Delivery delivery{progress, response.has_content_length() ? declaredLength(reply) : std::nullopt};
  if (complete && carriesNoBody(reply.status)) progress.delivered = true;
  // GCC 12 mishandles co_await inside && and ||, so this stays a statement.
  if (complete && !carriesNoBody(reply.status))
    complete = co_await sendBody(exchange, client, writer, response, start, delivery);
  if (!complete) exchange.closeAfter = true;
}

}  // namespace relay
