#include "reply_relay.hpp"

#include <charconv>

#include "http_text/sniff.hpp"
#include "server/reply_head.hpp"

namespace relay {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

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
  } while (forSniffing && !start.ended && !start.failed && start.bytes.size() < http_text::kSniffLength);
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

// How the browser learns where the body ends.
enum class Framing { none, length, chunks, close };

// A length the service declared frames the body as it is; otherwise chunks, or
// for an HTTP/1.0 browser the end of the connection.
Framing chooseFraming(const https::Reply& reply, bool chunksAllowed) {
  if (carriesNoBody(reply.status)) return Framing::none;
  if (declaredLength(reply)) return Framing::length;
  return chunksAllowed ? Framing::chunks : Framing::close;
}

// The browser's reply while it goes out: the head waits for the first body bytes
// so that both leave in one write; the body bytes are counted against the
// declared length, if there is one.
struct Delivery {
  RelayProgress& progress;
  Framing framing;
  std::string head;
  std::optional<std::uint64_t> promised;
  std::uint64_t written = 0;
  bool chunkOpen = false;  // a chunk's bytes went out, its closing CRLF not yet
};

// What goes before a piece's bytes, and after the last piece's. A chunk's
// closing CRLF rides with whatever follows it, so that every piece is one write
// of two buffers.
std::string framePiece(Delivery& delivery, std::string& bytes, bool last) {
  std::string prefix = std::move(delivery.head);
  if (delivery.framing != Framing::chunks) return prefix;
  if (!bytes.empty()) {
    if (delivery.chunkOpen) prefix += "\r\n";
    char digits[16];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, bytes.size(), 16);
    prefix.append(digits, end).append("\r\n");
    delivery.chunkOpen = true;
  }
  if (!last) return prefix;
  std::string_view ending = delivery.chunkOpen ? "\r\n0\r\n\r\n" : "0\r\n\r\n";
  if (bytes.empty()) prefix += ending;
  else bytes += ending;
  return prefix;
}

asio::awaitable<bool> writePiece(server::Exchange& exchange, std::string& bytes, bool last, Delivery& delivery) {
  std::size_t size = bytes.size();
  std::string prefix = framePiece(delivery, bytes, last);
  bool ok = co_await server::sendBytes(exchange, {asio::buffer(prefix), asio::buffer(bytes)});
  delivery.written += size;
  if (ok && (last || delivery.written == delivery.promised)) delivery.progress.delivered = true;
  co_return ok;
}

asio::awaitable<bool> copyRest(server::Exchange& exchange, https::Client& client, Delivery& delivery) {
  for (;;) {
    https::BodyPiece piece = co_await https::readBody(client);
    if (piece.failed) co_return false;
    bool last = piece.bytes.empty();
    bool written = co_await writePiece(exchange, piece.bytes, last, delivery);
    if (last || !written) co_return written;
  }
}

// The head goes out with the first piece even when that piece is all there is
// before the service fails: the browser then sees the status and a cut body.
asio::awaitable<bool> sendBody(server::Exchange& exchange, https::Client& client, BodyStart& start,
                               Delivery& delivery) {
  bool written = co_await writePiece(exchange, start.bytes, start.ended, delivery);
  if (!written || start.failed) co_return false;
  if (start.ended) co_return true;
  bool copied = co_await copyRest(exchange, client, delivery);
  co_return copied;
}

}  // namespace

bool isRelayableStatus(unsigned status) { return status >= 200 && status <= 599; }

asio::awaitable<void> relayReply(server::Exchange& exchange, https::Client& client, const https::Reply& reply,
                                 bool chunksAllowed, RelayProgress& progress) {
  server::Reply response;
  response.result(reply.status);
  std::optional<std::string_view> type = https::findHeader(reply.headers, "Content-Type");
  bool typed = type && !type->empty();
  if (typed) response.set(http::field::content_type, *type);
  response.set(http::field::cache_control, "no-store");
  BodyStart start{{}, true, false};
  if (!carriesNoBody(reply.status)) start = co_await readBodyStart(client, !typed);
  if (!typed && !start.bytes.empty()) response.set(http::field::content_type, http_text::sniffContentType(start.bytes));
  Framing framing = chooseFraming(reply, chunksAllowed);
  if (framing == Framing::chunks) response.set(http::field::transfer_encoding, "chunked");
  if (framing == Framing::close) server::endAfterReply(exchange);
  std::optional<std::uint64_t> length = framing == Framing::length ? declaredLength(reply) : std::nullopt;
  Delivery delivery{progress, framing, server::replyHead(exchange, response, reply.status, length, 0), length};
  bool complete = true;
  if (framing == Framing::none) {
    std::string none;
    complete = co_await writePiece(exchange, none, true, delivery);
  } else {
    complete = co_await sendBody(exchange, client, start, delivery);
  }
  if (!complete) server::endAfterReply(exchange);
}

}  // namespace relay
