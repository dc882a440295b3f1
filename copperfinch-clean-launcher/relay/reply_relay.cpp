#include "reply_relay.hpp"

#include <charconv>
#include <memory>

#include "http_text/sniff.hpp"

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

std::optional<std::string_view> givenType(const https::Reply& reply) {
  std::optional<std::string_view> type = https::findHeader(reply.headers, "Content-Type");
  if (type && type->empty()) return std::nullopt;
  return type;
}

// The body as the server pulls it: first what was read for the head, then the
// client's pieces as they arrive.
struct BodySource {
  https::Client client;
  BodyStart start;
  bool startGiven = false;
};

asio::awaitable<server::StreamPiece> nextPiece(std::shared_ptr<BodySource> source) {
  if (!source->startGiven) {
    source->startGiven = true;
    const BodyStart& start = source->start;
    if (!start.bytes.empty() || start.ended || start.failed)
      co_return server::StreamPiece{std::move(source->start.bytes), start.failed};
  }
  if (source->start.ended || source->start.failed) co_return server::StreamPiece{};
  https::BodyPiece piece = co_await https::readBody(source->client);
  co_return server::StreamPiece{std::move(piece.bytes), piece.failed};
}

}  // namespace

bool isRelayableStatus(unsigned status) { return status >= 200 && status <= 599; }

bool carriesNoBody(unsigned status) { return status == 204 || status == 304; }

server::Reply relayedHead(const https::Reply& reply, std::string_view bodyStart) {
  server::Reply head;
  head.result(reply.status);
  std::optional<std::string_view> type = givenType(reply);
  if (type) head.set(http::field::content_type, *type);
  head.set(http::field::cache_control, "no-store");
  if (!type && !bodyStart.empty()) head.set(http::field::content_type, http_text::sniffContentType(bodyStart));
  return head;
}

std::optional<std::uint64_t> declaredLength(const https::Reply& reply) {
  std::optional<std::string_view> text = https::findHeader(reply.headers, "Content-Length");
  std::uint64_t length = 0;
  if (!text || text->empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return length;
}

asio::awaitable<server::Answer> relayReply(https::Client client, https::Reply reply) {
  if (carriesNoBody(reply.status)) co_return server::Answer{relayedHead(reply, {}), server::TextBody{}};
  auto source = std::make_shared<BodySource>(BodySource{client, {}});
  source->start = co_await readBodyStart(source->client, !givenType(reply));
  server::StreamBody stream{
      [source] { return nextPiece(source); },
      declaredLength(reply),
      [client]() mutable { https::abandon(client); },
  };
  co_return server::Answer{relayedHead(reply, source->start.bytes), std::move(stream)};
}

}  // namespace relay
