#include "browser_link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/buffer_body.hpp>

#include "media_type.hpp"

namespace relay {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyPiece = 16384;

struct BodyRead {
  std::optional<std::string> body;
  bool unread = false;
};

// The header parser is moved into one with a body, so the server can no longer
// skip the body itself: a body read whole keeps the connection for the next
// request, anything else closes it after this one. The body is gathered piece
// by piece, so that its memory follows what has arrived rather than what the
// header declares.
asio::awaitable<BodyRead> readBody(server::Exchange& exchange) {
  if (exchange.parser.is_done()) co_return BodyRead{std::string(), false};
  exchange.closeAfter = true;
  http::request_parser<http::buffer_body> parser(std::move(exchange.parser));
  // A declared length was checked only against the header parser's limit.
  boost::optional<std::uint64_t> declared = parser.content_length();
  if (declared && *declared > kMaxFormBytes) co_return BodyRead{std::nullopt, true};
  parser.body_limit(kMaxFormBytes + 1);
  std::string body;
  while (!parser.is_done()) {
    std::size_t had = body.size();
    std::size_t room = std::min<std::size_t>(kBodyPiece, kMaxFormBytes + 1 - had);
    body.resize(had + room);
    parser.get().body().data = body.data() + had;
    parser.get().body().size = room;
    auto [error, n] = co_await http::async_read(exchange.stream, exchange.buffer, parser, kTuple);
    body.resize(had + room - parser.get().body().size);
    if (error && error != http::error::need_buffer) co_return BodyRead{std::nullopt, !parser.is_done()};
    if (body.size() > kMaxFormBytes) co_return BodyRead{std::nullopt, !parser.is_done()};
  }
  exchange.bodyRead = true;
  exchange.closeAfter = false;
  co_return BodyRead{std::move(body), false};
}

}  // namespace

asio::awaitable<FormRead> readBodyForm(server::Exchange& exchange, std::optional<std::string> contentType) {
  BodyKind kind = classifyContentType(contentType);
  if (kind == BodyKind::malformed || parseUrlEncoded(exchange.rawQuery).malformed) co_return FormRead{};
  if (kind == BodyKind::other) co_return FormRead{Form(), !exchange.parser.is_done()};
  BodyRead read = co_await readBody(exchange);
  if (!read.body) co_return FormRead{std::nullopt, read.unread};
  ParsedForm parsed = parseUrlEncoded(*read.body);
  if (parsed.malformed) co_return FormRead{};
  co_return FormRead{std::move(parsed.fields), false};
}

struct WatchState {
  server::Exchange* exchange;
  std::function<void()> onGone;
  bool stopped = false;
};

namespace {

// One look at a readable socket: true to keep watching.
bool lookAtIncoming(WatchState& state) {
  tcp::socket& socket = state.exchange->stream.socket();
  char sink[8192];
  boost::system::error_code error;
  std::size_t n = socket.receive(asio::buffer(sink), tcp::socket::message_peek, error);
  if (error == asio::error::would_block) return true;
  if (error || n == 0) {
    state.onGone();
    return false;
  }
  if (!state.exchange->closeAfter) return false;
  socket.receive(asio::buffer(sink), 0, error);
  return true;
}

// A plain completion handler rather than a coroutine: it may outlive the request,
// and then touches nothing but its own state.
void armWatch(const std::shared_ptr<WatchState>& state) {
  state->exchange->stream.socket().async_wait(tcp::socket::wait_read, [state](boost::system::error_code error) {
    if (state->stopped) return;
    if (error) {
      if (error != asio::error::operation_aborted) state->onGone();
      return;
    }
    if (lookAtIncoming(*state)) armWatch(state);
  });
}

}  // namespace

BrowserWatch watchBrowser(server::Exchange& exchange, std::function<void()> onGone) {
  auto state = std::make_shared<WatchState>(WatchState{&exchange, std::move(onGone)});
  armWatch(state);
  return {state};
}

void stopWatching(BrowserWatch& watch, server::Exchange& exchange) {
  watch.state->stopped = true;
  watch.state->onGone = nullptr;
  boost::system::error_code ignored;
  exchange.stream.socket().cancel(ignored);
}

}  // namespace relay
