#include "browser_watch.hpp"

namespace server {

struct WatchState {
  Connection* connection;
  std::function<void()> onGone;
  bool stopped = false;
};

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void browserLeft(WatchState& state) {
  state.connection->closeAfter = true;
  if (state.onGone) state.onGone();
}

// One look at a readable socket: true to keep watching.
bool lookAtIncoming(WatchState& state) {
  tcp::socket& socket = state.connection->stream.socket();
  char sink[8192];
  boost::system::error_code error;
  std::size_t n = socket.receive(asio::buffer(sink), tcp::socket::message_peek, error);
  if (error == asio::error::would_block) return true;
  if (error || n == 0) {
    browserLeft(state);
    return false;
  }
  if (!state.connection->closeAfter) return false;
  socket.receive(asio::buffer(sink), 0, error);
  return true;
}

// A plain completion handler rather than a coroutine: it may outlive the wait it
// watches, and then touches nothing but its own state.
void armWatch(const std::shared_ptr<WatchState>& state) {
  state->connection->stream.socket().async_wait(tcp::socket::wait_read, [state](boost::system::error_code error) {
    if (state->stopped) return;
    if (error) {
      if (error != asio::error::operation_aborted) browserLeft(*state);
      return;
    }
    if (lookAtIncoming(*state)) armWatch(state);
  });
}

}  // namespace

BrowserWatch watchBrowser(Connection& connection, std::function<void()> onGone) {
  auto state = std::make_shared<WatchState>(WatchState{&connection, std::move(onGone)});
  armWatch(state);
  return {state};
}

void stopWatching(BrowserWatch& watch, Connection& connection) {
  watch.state->stopped = true;
  watch.state->onGone = nullptr;
  boost::system::error_code ignored;
  connection.stream.socket().cancel(ignored);
}

}  // namespace server
