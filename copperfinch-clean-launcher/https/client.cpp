#include "client.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "gzip_decoder.hpp"
#include "proxy.hpp"
#include "redirect.hpp"
#include "transport.hpp"

namespace https {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct ClientState {
  explicit ClientState(asio::any_io_executor executor, std::chrono::milliseconds limit)
      : executor(executor), limit(limit), timer(executor) {}
  ~ClientState() {
    if (wire) transport::abandon(wire);
  }
  asio::any_io_executor executor;
  std::chrono::milliseconds limit;
  asio::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();
  bool ended = false;  // abandoned or past the deadline
  transport::WirePtr wire;
  std::unique_ptr<GzipDecoder> decoder;
  bool rawBodyEnded = false;
};

namespace {

constexpr std::size_t kPieceLimit = 64 * 1024;

// The environment is read at the first outgoing request and never again.
const ProxyEnvironment& proxyEnvironment() {
  static const ProxyEnvironment environment = readProxyEnvironment();
  return environment;
}

void endExchange(ClientState& state) {
  state.ended = true;
  if (state.wire) transport::abandon(state.wire);
}

void startDeadline(const std::shared_ptr<ClientState>& state) {
  if (state->deadline != Clock::time_point::max()) return;
  state->deadline = Clock::now() + state->limit;
  state->timer.expires_at(state->deadline);
  state->timer.async_wait([weak = std::weak_ptr<ClientState>(state)](boost::system::error_code error) {
    if (auto alive = weak.lock(); alive && !error) endExchange(*alive);
  });
}

std::chrono::milliseconds remaining(const ClientState& state) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(state.deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

// Waits for one transport callback, resuming on the client's executor.
template <typename Value, typename Start>
asio::awaitable<Value> awaitTransport(Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Value)>(
      [start = std::move(start)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        start([shared](Value value) {
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
        });
      },
      asio::use_awaitable);
}

void addClientHeaders(Request& request) {
  if (!findHeader(request.headers, "User-Agent")) setHeader(request.headers, "User-Agent", std::string(kDefaultUserAgent));
  if (!findHeader(request.headers, "Range")) setHeader(request.headers, "Accept-Encoding", "gzip");
}

asio::awaitable<std::optional<transport::WireHead>> sendOnce(const std::shared_ptr<ClientState>& state,
                                                               const Request& request, const Url& url) {
  transport::WireRequest wire{request.method, url, request.headers, request.body,
                              proxyFor(proxyEnvironment(), url), remaining(*state),
                              std::min<std::chrono::milliseconds>(kHandshakeLimit, remaining(*state))};
  auto start = [&](auto onHead) { state->wire = transport::open(std::move(wire), std::move(onHead)); };
  std::optional<transport::WireHead> head =
      co_await awaitTransport<std::optional<transport::WireHead>>(std::move(start));
  co_return head;
}

// Only a body we asked to be compressed is decoded, as that is the only one we
// can be sure the caller did not want raw.
Reply finalReply(ClientState& state, const Request& request, transport::WireHead head) {
  std::optional<std::string_view> encoding = findHeader(head.headers, "Content-Encoding");
  if (findHeader(request.headers, "Accept-Encoding") && encoding && equalsIgnoringCase(*encoding, "gzip")) {
    removeHeader(head.headers, "Content-Encoding");
    removeHeader(head.headers, "Content-Length");
    state.decoder = std::make_unique<GzipDecoder>();
  }
  return {head.status, std::move(head.headers), std::move(head.protocol)};
}

asio::awaitable<BodyPiece> readRaw(ClientState& state) {
  if (state.ended || !state.wire) co_return BodyPiece{{}, true};
  // GCC 12 may destroy temporaries of a co_await expression twice, so every
  // argument with a destructor is a named local here.
  auto start = [wire = state.wire](auto onPiece) { transport::read(wire, std::move(onPiece)); };
  transport::WirePiece piece = co_await awaitTransport<transport::WirePiece>(std::move(start));
  if (state.ended) co_return BodyPiece{{}, true};
  co_return BodyPiece{std::move(piece.bytes), piece.failed};
}

asio::awaitable<BodyPiece> readDecoded(ClientState& state) {
  for (;;) {
    GzipDecoder::Step step = state.decoder->decode(kPieceLimit);
    if (step.state == GzipDecoder::State::output) co_return BodyPiece{std::move(step.bytes), false};
    if (step.state == GzipDecoder::State::corrupt || state.rawBodyEnded) co_return BodyPiece{{}, true};
    BodyPiece raw = co_await readRaw(state);
    if (raw.failed) co_return raw;
    if (raw.bytes.empty()) {
      state.rawBodyEnded = true;
      co_return BodyPiece{{}, !state.decoder->endsCleanly()};
    }
    state.decoder->feed(raw.bytes);
  }
}

}  // namespace

Client makeClient(asio::any_io_executor executor, std::chrono::milliseconds limit) {
  return {std::make_shared<ClientState>(executor, limit)};
}

asio::awaitable<std::optional<Reply>> send(Client& client, Request request) {
  std::shared_ptr<ClientState> state = client.state;
  startDeadline(state);
  addClientHeaders(request);
  for (int number = 1;; ++number) {
    std::optional<Url> url = parseUrl(request.url);
    if (state->ended || !url) co_return std::nullopt;
    std::optional<transport::WireHead> head = co_await sendOnce(state, request, *url);
    if (!head || state->ended) co_return std::nullopt;
    Hop hop = nextHop(request, head->status, findHeader(head->headers, "Location"), number);
    if (hop.kind == Hop::finalReply) co_return finalReply(*state, request, std::move(*head));
    transport::abandon(state->wire);  // the redirect's own body is of no use
    state->wire = nullptr;
    if (hop.kind == Hop::failure) co_return std::nullopt;
    request = std::move(hop.next);
  }
}

asio::awaitable<BodyPiece> readBody(Client& client) {
  ClientState& state = *client.state;
  BodyPiece piece;
  if (state.decoder) {
    piece = co_await readDecoded(state);
  } else {
    piece = co_await readRaw(state);
  }
  co_return piece;
}

void abandon(Client& client) { endExchange(*client.state); }

}  // namespace https
