/*
 * Turns one exchange with the account service into an answer that the server pulls piece by piece.
 * relayAnswer sends nothing itself: it puts client and request into shared state, and each call of
 * `arriving` runs nextArrival on that state. The first pull sends the request and yields the head,
 * with the body's first bytes or a local error; later pulls yield one piece each until the end or
 * a failure. Pulls must follow one another, since they change the shared state without a lock.
 */
#include "reply_relay.hpp"

#include <charconv>
#include <memory>

#include "failures.hpp"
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
  // Runs at least once, so a reply with a type also brings its first piece along with the head;
  // for sniffing it goes on until kSniffLength bytes are gathered, the body ends or a read fails.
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

// The relayed answer as the server pulls it: the service asked first, then the
// head with the body's first bytes, then the client's pieces as they arrive.
struct Relayed {
  https::Client client;
  std::optional<https::Request> request;  // until it has been sent
  bool ended = false;
};

// A local error as the answer's one arrival.
server::Arrival failureArrival(Failure failure) {
  server::Reply reply;
  server::makeLocalError(reply, failure);
  server::Arrival arrival{.length = reply.body().size(), .bytes = std::move(reply.body()), .end = true};
  arrival.head = std::move(reply);
  return arrival;
}

// A service status that cannot be a final reply here counts as a failed exchange.
asio::awaitable<server::Arrival> firstArrival(Relayed& relayed) {
  https::Request request = std::move(*relayed.request);
  // A moved-from optional still holds a value, so without the reset the next pull would send
  // again.
  relayed.request.reset();
  // Set ahead of the branches so that a local error or a reply without a body leaves the exchange
  // ended; the branch that reads a body sets it anew from what it found.
  relayed.ended = true;
  std::optional<https::Reply> reply = co_await https::send(relayed.client, std::move(request));
  server::Arrival arrival;
  if (!reply || !isRelayableStatus(reply->status)) {
    arrival = failureArrival(kGatewayOffline);
  } else if (carriesNoBody(reply->status)) {
    arrival.head = relayedHead(*reply, {});
    arrival.length = 0;
    arrival.end = true;
  } else {
    BodyStart start = co_await readBodyStart(relayed.client, !givenType(*reply));
    relayed.ended = start.ended || start.failed;
    arrival.head = relayedHead(*reply, start.bytes);
    arrival.length = declaredLength(*reply);
    arrival.bytes = std::move(start.bytes);
    arrival.end = start.ended;
    arrival.failed = start.failed;
  }
  co_return arrival;
}

asio::awaitable<server::Arrival> nextArrival(std::shared_ptr<Relayed> relayed) {
  if (relayed->request) {
    server::Arrival first = co_await firstArrival(*relayed);
    co_return first;
  }
  // A pull after the end or a failure reads nothing from the client and just reports the end.
  if (relayed->ended) co_return server::Arrival{.end = true};
  https::BodyPiece piece = co_await https::readBody(relayed->client);
  bool last = !piece.failed && piece.bytes.empty();
  relayed->ended = last || piece.failed;
  co_return server::Arrival{.bytes = std::move(piece.bytes), .end = last, .failed = piece.failed};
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
  // The whole text must be digits that fit 64 bits: "512" gives 512, while "512x", "-1" or a
  // number too large gives nothing.
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return length;
}

server::Answer relayAnswer(https::Client client, https::Request request) {
  // Held by shared pointer because std::function may copy its target: each copy then works on the
  // same request and `ended` flag.
  auto relayed = std::make_shared<Relayed>(Relayed{client, std::move(request)});
  server::Answer answer;
  answer.arriving = [relayed] { return nextArrival(relayed); };
  answer.browserGone = [client]() mutable { https::abandon(client); };
  return answer;
}

}  // namespace relay
