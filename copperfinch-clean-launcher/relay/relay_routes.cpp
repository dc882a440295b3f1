#include "relay_routes.hpp"

#include <boost/asio/this_coro.hpp>

#include "account_service.hpp"
#include "actions.hpp"
#include "browser_link.hpp"
#include "failures.hpp"
#include "form.hpp"
#include "https/client.hpp"
#include "reply_relay.hpp"
#include "server/local_error.hpp"

namespace relay {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

constexpr auto kProbeLimit = std::chrono::seconds(8);
constexpr auto kGatewayLimit = std::chrono::seconds(25);

asio::awaitable<void> sendFailure(server::Exchange& exchange, Failure failure) {
  server::Reply reply;
  server::makeLocalError(reply, failure);
  co_await server::sendReply(exchange, std::move(reply));
}

std::optional<std::string> firstContentType(const server::Exchange& exchange) {
  auto found = exchange.request().find(http::field::content_type);
  if (found == exchange.request().end()) return std::nullopt;
  return std::string(found->value());
}

// A service status that cannot be a final reply here counts as a failed exchange.
asio::awaitable<void> exchangeAndRelay(server::Exchange& exchange, https::Client& client, https::Request request,
                                       bool chunksAllowed, RelayProgress& progress) {
  std::optional<https::Reply> reply = co_await https::send(client, std::move(request));
  if (!reply || !isRelayableStatus(reply->status)) {
    co_await sendFailure(exchange, kGatewayOffline);
    co_return;
  }
  co_await relayReply(exchange, client, *reply, chunksAllowed, progress);
}

// The upstream exchange belongs to the browser's request and ends with it; the
// watch runs beside the relay and is stopped when the relay is done.
asio::awaitable<void> relayForm(server::Exchange& exchange, https::Request request, bool chunksAllowed) {
  auto executor = co_await asio::this_coro::executor;
  https::Client client = https::makeClient(executor, kGatewayLimit);
  RelayProgress progress;
  BrowserWatch watch = watchBrowser(exchange, [client, &exchange, &progress]() mutable {
    server::endAfterReply(exchange);
    if (!progress.delivered) https::abandon(client);
  });
  co_await exchangeAndRelay(exchange, client, std::move(request), chunksAllowed, progress);
  stopWatching(watch, exchange);
}

}  // namespace

asio::awaitable<void> internetCheck(server::Exchange& exchange) {
  http::verb method = exchange.request().method();
  if (method != http::verb::get && method != http::verb::post) {
    co_await sendFailure(exchange, kUnsupportedMethod);
    co_return;
  }
  // GCC 12 may destroy temporaries of a co_await expression twice, so arguments
  // with destructors are named locals in these coroutines.
  auto executor = co_await asio::this_coro::executor;
  https::Client client = https::makeClient(executor, kProbeLimit);
  https::Request probe = probeRequest(accountOrigin());
  std::optional<https::Reply> reply = co_await https::send(client, std::move(probe));
  if (!reply) {
    co_await sendFailure(exchange, kProbeOffline);
    co_return;
  }
  https::abandon(client);  // any reply at all will do; its body is not wanted
  server::Reply online;
  online.set(http::field::content_type, "text/plain; charset=utf-8");
  online.set(http::field::cache_control, "no-store");
  online.body() = "online";
  co_await server::sendReply(exchange, std::move(online));
}

asio::awaitable<void> forwardAuth(server::Exchange& exchange) {
  if (exchange.request().method() != http::verb::post) {
    co_await sendFailure(exchange, kUnsupportedMethod);
    co_return;
  }
  std::optional<std::string_view> path = actionPath(actionFromQuery(exchange.rawQuery));
  if (!path) {
    co_await sendFailure(exchange, kUnsupportedAction);
    co_return;
  }
  std::optional<std::string> contentType = firstContentType(exchange);
  bool chunksAllowed = exchange.request().version() >= 11;
  FormRead read = co_await readBodyForm(exchange, std::move(contentType));
  std::optional<https::Request> request =
      read.form ? upstreamRequest(accountOrigin(), *path, encodeSorted(*read.form)) : std::nullopt;
  // An unread body is dropped while the relay watches for the browser leaving,
  // and the connection closed gently after the reply.
  if (read.bodyUnread) server::endAfterReply(exchange);
  if (!read.form) {
    co_await sendFailure(exchange, kBadRequest);
  } else if (!request) {
    co_await sendFailure(exchange, kProxyError);
  } else {
    co_await relayForm(exchange, std::move(*request), chunksAllowed);
  }
}

}  // namespace relay
