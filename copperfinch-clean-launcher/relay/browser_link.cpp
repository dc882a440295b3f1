#include "browser_link.hpp"

#include "form_media_type.hpp"

namespace relay {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

}  // namespace

asio::awaitable<FormRead> readBodyForm(server::Exchange& exchange, std::optional<std::string> contentType) {
  BodyKind kind = classifyContentType(contentType);
  if (kind == BodyKind::malformed || parseUrlEncoded(exchange.rawQuery).malformed) co_return FormRead{};
  if (kind == BodyKind::other) co_return FormRead{Form(), server::bodyPending(exchange)};
  // A failed read has already ended the connection after the reply.
  server::RequestBody read = co_await server::readBody(exchange, kMaxFormBytes);
  if (read.failure != server::BodyFailure::none) co_return FormRead{};
  ParsedForm parsed = parseUrlEncoded(read.bytes);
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
  if (!server::endsAfterReply(*state.exchange)) return false;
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
