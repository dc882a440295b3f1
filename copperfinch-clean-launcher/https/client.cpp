#include "client.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <utility>

#include "gzip_decoder.hpp"
#include "http_text/ascii_case.hpp"
#include "http_text/user_agent.hpp"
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
  // Resumes the send or read now waiting on the transport with a failure; empty
  // when nothing waits.
  std::function<void()> failWaiting;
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

// The exchange ends here and now, not when the transport has wound it down: a
// transport busy elsewhere must not stretch this exchange's limit, nor keep a
// browser that has gone waiting for its connection to be closed.
void endExchange(ClientState& state) {
  state.ended = true;
  if (auto fail = std::exchange(state.failWaiting, nullptr)) fail();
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

// A wait on the transport, resumed once: by the transport's callback (on its
// own thread) or by the end of the exchange (on the client's executor),
// whichever comes first. Only the first touches the handler.
template <typename Handler, typename Value>
struct Waiting {
  explicit Waiting(Handler handler) : handler(std::move(handler)) {}
  void resume(Value value) {
    if (resumed.exchange(true)) return;
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
      std::move(handler)(std::move(value));
    });
  }
  Handler handler;
  std::atomic<bool> resumed{false};
};

// Waits for one transport callback, or for the exchange to end first, which
// gives `failure`. Resumes on the client's executor.
template <typename Value, typename Start>
asio::awaitable<Value> awaitTransport(ClientState& state, Start start, Value failure) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Value)>(
      [&state, start = std::move(start), failure = std::move(failure)](auto handler) mutable {
        auto waiting = std::make_shared<Waiting<decltype(handler), Value>>(std::move(handler));
        state.failWaiting = [waiting, failure] { waiting->resume(failure); };
        start([waiting](Value value) { waiting->resume(std::move(value)); });
      },
      asio::use_awaitable);
}

void addClientHeaders(Request& request) {
  if (!findHeader(request.headers, "User-Agent"))
    setHeader(request.headers, "User-Agent", std::string(http_text::kLauncherUserAgent));
  if (!findHeader(request.headers, "Range")) setHeader(request.headers, "Accept-Encoding", "gzip");
}

asio::awaitable<std::optional<transport::WireHead>> sendOnce(const std::shared_ptr<ClientState>& state,
                                                               const Request& request,
                                                               const std::shared_ptr<const std::string>& body,
                                                               const http_text::Url& url) {
  transport::WireRequest wire{request.method, url, request.headers, body,
                              proxyFor(proxyEnvironment(), url), remaining(*state),
                              std::min<std::chrono::milliseconds>(kHandshakeLimit, remaining(*state))};
  auto start = [&](auto onHead) { state->wire = transport::open(std::move(wire), std::move(onHead)); };
  std::optional<transport::WireHead> failure;
  std::optional<transport::WireHead> head = co_await awaitTransport(*state, std::move(start), failure);
  state->failWaiting = nullptr;
  co_return head;
}

// Only a body we asked to be compressed is decoded, as that is the only one we
// can be sure the caller did not want raw.
Reply finalReply(ClientState& state, const Request& request, transport::WireHead head) {
  std::optional<std::string_view> encoding = findHeader(head.headers, "Content-Encoding");
  if (findHeader(request.headers, "Accept-Encoding") && encoding && http_text::equalsIgnoringCase(*encoding, "gzip")) {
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
  transport::WirePiece failure{{}, true};
  transport::WirePiece piece = co_await awaitTransport(state, std::move(start), failure);
  state.failWaiting = nullptr;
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

void prepare() { transport::prepare(); }

asio::awaitable<std::optional<Reply>> send(Client& client, Request request) {
  std::shared_ptr<ClientState> state = client.state;
  startDeadline(state);
  addClientHeaders(request);
  // The body is held once, outside the request, so that neither a send nor a
  // redirect copies it (a form may be megabytes, copied on the serving thread).
  auto body = std::make_shared<const std::string>(std::exchange(request.body, {}));
  for (int number = 1;; ++number) {
    std::optional<http_text::Url> url = http_text::parseUrl(request.url);
    if (state->ended || !url) co_return std::nullopt;
    std::optional<transport::WireHead> head = co_await sendOnce(state, request, body, *url);
    if (!head || state->ended) co_return std::nullopt;
    Hop hop = nextHop(request, head->status, findHeader(head->headers, "Location"), number);
    if (hop.kind == Hop::finalReply) co_return finalReply(*state, request, std::move(*head));
    transport::abandon(state->wire);  // the redirect's own body is of no use
    state->wire = nullptr;
    if (hop.kind == Hop::failure) co_return std::nullopt;
    if (!hop.keepsBody) body = std::make_shared<const std::string>();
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
