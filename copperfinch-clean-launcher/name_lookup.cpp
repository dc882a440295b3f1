// getaddrinfo cannot be cancelled, and Asio's own asynchronous resolver runs it on
// a thread that the io_context joins when it ends: a name server that never
// answers would hold the caller for the system's whole retry time (ten seconds
// with glibc's defaults). So each lookup runs on a detached thread of its own.
// The waiting side and that thread share only a small record; the lock in it
// makes sure the thread wakes the waiter only while the waiter, and with it the
// io_context it runs on, still exists.
#include "name_lookup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <thread>

namespace name_lookup {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Endpoints = std::vector<tcp::endpoint>;

struct PendingLookup {
  std::mutex mutex;
  bool abandoned = false;  // the waiter has gone; nothing may reach it any more
  Endpoints found;
  // Only ever touched on the waiter's own thread, so the lock does not guard it.
  asio::steady_timer* wake = nullptr;
};

// The waiter's side of the record: from here on the lookup thread leaves it alone.
Endpoints abandon(PendingLookup& pending) {
  std::lock_guard lock(pending.mutex);
  pending.abandoned = true;
  pending.wake = nullptr;
  return std::move(pending.found);
}

Endpoints resolveNow(const std::string& host, std::uint16_t port) {
  asio::io_context context;  // a blocking lookup needs one only to make the resolver
  tcp::resolver resolver(context);
  boost::system::error_code error;
  auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
  Endpoints endpoints;
  if (!error)
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  return endpoints;
}

void lookUpAlone(std::shared_ptr<PendingLookup> pending, std::string host, std::uint16_t port,
                 asio::any_io_executor waiter) {
  Endpoints endpoints = resolveNow(host, port);
  std::lock_guard lock(pending->mutex);
  if (pending->abandoned) return;
  pending->found = std::move(endpoints);
  asio::post(waiter, [pending] {
    if (pending->wake) pending->wake->cancel();
  });
}

// Gives the record up however the waiting coroutine ends, even when its frame is
// destroyed unfinished with the io_context.
struct AbandonOnExit {
  PendingLookup& pending;
  ~AbandonOnExit() { abandon(pending); }
};

}  // namespace

asio::awaitable<Endpoints> lookUpBefore(std::string host, std::uint16_t port,
                                        std::chrono::steady_clock::time_point deadline) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto pending = std::make_shared<PendingLookup>();
  AbandonOnExit giveUp{*pending};
  asio::steady_timer wake(executor, deadline);
  pending->wake = &wake;
  std::thread(lookUpAlone, pending, std::move(host), port, executor).detach();
  // Ends at the deadline, or earlier when the lookup thread cancels it.
  co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return abandon(*pending);
}

}  // namespace name_lookup
