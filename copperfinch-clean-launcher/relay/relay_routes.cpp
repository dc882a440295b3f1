#include "relay_routes.hpp"

#include <atomic>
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

server::Answer failureAnswer(Failure failure) {
  server::Answer answer;
  server::makeLocalError(answer.reply, failure);
  return answer;
}

std::optional<std::string> firstContentType(const server::Exchange& exchange) {
  auto found = exchange.request().find(http::field::content_type);
  if (found == exchange.request().end()) return std::nullopt;
  return std::string(found->value());
}

// The process's first exchange starts the HTTPS transport (libraries, TLS; see
// docs/decisions/https-transports.md): on the pool, where only this request
// waits, and for a login in the same visit as its form.
std::atomic<bool> prepared{false};

void prepareOnce() {
  https::prepare();
  prepared.store(true);
}

asio::awaitable<void> prepareTransport(server::Exchange& exchange) {
  if (prepared.load()) co_return;
  co_await server::runOnPool(exchange, prepareOnce);
}

}  // namespace

asio::awaitable<server::Answer> internetCheck(server::Exchange& exchange) {
  http::verb method = exchange.request().method();
  if (method != http::verb::get && method != http::verb::post) co_return failureAnswer(kUnsupportedMethod);
  // GCC 12 may destroy temporaries of a co_await expression twice, so arguments
  // with destructors are named locals in these coroutines.
  co_await prepareTransport(exchange);
  auto executor = co_await asio::this_coro::executor;
  https::Client client = https::makeClient(executor, kProbeLimit);
  https::Request probe = probeRequest(accountOrigin());
  std::optional<https::Reply> reply = co_await https::send(client, std::move(probe));
  if (!reply) co_return failureAnswer(kProbeOffline);
  https::abandon(client);  // any reply at all will do; its body is not wanted
  server::Answer online;
  online.reply.set(http::field::content_type, "text/plain; charset=utf-8");
  online.reply.set(http::field::cache_control, "no-store");
  online.reply.body() = "online";
  co_return online;
}

asio::awaitable<server::Answer> forwardAuth(server::Exchange& exchange) {
  if (exchange.request().method() != http::verb::post) co_return failureAnswer(kUnsupportedMethod);
  std::optional<std::string_view> path = actionPath(actionFromQuery(exchange.rawQuery));
  if (!path) co_return failureAnswer(kUnsupportedAction);
  std::optional<std::string> contentType = firstContentType(exchange);
  // The form is parsed on the pool, and the HTTPS transport started there in the
  // same visit on the first exchange.
  FormRead read = co_await readBodyForm(exchange, std::move(contentType), prepareOnce);
  std::optional<https::Request> request =
      read.sortedBody ? upstreamRequest(accountOrigin(), *path, std::move(*read.sortedBody)) : std::nullopt;
  // An unread body is dropped while the relay watches for the browser leaving,
  // and the connection closed gently after the reply.
  if (read.bodyUnread) server::endAfterReply(exchange);
  if (!read.sortedBody) co_return failureAnswer(kBadRequest);
  if (!request) co_return failureAnswer(kProxyError);
  auto executor = co_await asio::this_coro::executor;
  // The upstream exchange belongs to the browser's request and ends with it: the
  // server watches the browser while the service is asked and its reply relayed.
  co_return relayAnswer(https::makeClient(executor, kGatewayLimit), std::move(*request));
}

}  // namespace relay
