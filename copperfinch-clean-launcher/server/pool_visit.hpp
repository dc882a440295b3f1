#pragma once
// A visit of one exchange's work to the work pool, while the serving thread
// watches the browser. Only the server's own files include this.
//
// The visit is queued, then at work; the work may take the socket for a while
// to write to it (the first bytes of a file it opened). When the browser leaves,
// work not yet begun is dropped and the exchange resumes at once; work under way
// finishes, but the socket is closed at once unless the work holds it, so a
// request held by a hung drive keeps no descriptor of its browser's.
#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "browser_watch.hpp"
#include "connection.hpp"
#include "work_pool.hpp"

namespace server {

// gone: the browser left; work not begun then never begins, and work under way
// may no longer take the socket.
enum class VisitPhase { queued, working, writing, gone };

// The work's leave to write to the socket.
class SocketTurn {
 public:
  explicit SocketTurn(std::atomic<VisitPhase>& phase) : phase_(phase) {}
  // False once the browser has left: the socket is closed or about to be.
  bool take() {
    VisitPhase expected = VisitPhase::working;
    return phase_.compare_exchange_strong(expected, VisitPhase::writing);
  }
  void give() {
    VisitPhase expected = VisitPhase::writing;
    phase_.compare_exchange_strong(expected, VisitPhase::working);
  }

 private:
  std::atomic<VisitPhase>& phase_;
};

// Runs `work(turn)` on the connection's pool (in place without one) and gives
// its result back on the serving thread; nothing when the browser left before
// the work began. What `work` throws is thrown here.
template <class Work>
boost::asio::awaitable<std::optional<std::invoke_result_t<Work&, SocketTurn&>>> visitPool(Connection& connection,
                                                                                         Work work) {
  namespace asio = boost::asio;
  using Result = std::invoke_result_t<Work&, SocketTurn&>;
  if (!connection.pool) {
    std::atomic<VisitPhase> phase{VisitPhase::working};
    SocketTurn turn(phase);
    co_return std::optional<Result>(work(turn));
  }
  struct Shared {
    std::atomic<VisitPhase> phase{VisitPhase::queued};
    std::function<void(std::exception_ptr, std::optional<Result>)> resume;
  };
  auto shared = std::make_shared<Shared>();
  auto start = [&connection, shared](auto handler, Work work) {
    // Tracked, so that the serving context does not run out of work meanwhile.
    auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto held = std::make_shared<decltype(handler)>(std::move(handler));
    shared->resume = [held, home](std::exception_ptr thrown, std::optional<Result> result) mutable {
      asio::post(home, [held, thrown, result = std::move(result)]() mutable {
        std::move (*held)(thrown, std::move(result));
      });
    };
    connection.pool->post(Job([shared, work = std::move(work)]() mutable {
      VisitPhase expected = VisitPhase::queued;
      if (!shared->phase.compare_exchange_strong(expected, VisitPhase::working)) return;
      SocketTurn turn(shared->phase);
      std::exception_ptr thrown;
      std::optional<Result> result;
      try {
        result.emplace(work(turn));
      } catch (...) {
        thrown = std::current_exception();
      }
      auto resume = std::move(shared->resume);
      resume(thrown, std::move(result));
    }));
  };
  BrowserWatch watch = watchBrowser(connection, [&connection, shared] {
    VisitPhase expected = VisitPhase::queued;
    if (shared->phase.compare_exchange_strong(expected, VisitPhase::gone)) {
      auto resume = std::move(shared->resume);
      resume(nullptr, std::nullopt);
    } else {
      // While the work writes, the socket is closed once the work is done.
      expected = VisitPhase::working;
      if (!shared->phase.compare_exchange_strong(expected, VisitPhase::gone)) return;
    }
    boost::system::error_code ignored;
    connection.stream.socket().close(ignored);
  });
  std::optional<Result> result;
  std::exception_ptr thrown;
  try {
    result = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::optional<Result>)>(
        start, asio::use_awaitable, std::move(work));
  } catch (...) {
    thrown = std::current_exception();
  }
  stopWatching(watch, connection);
  if (thrown) std::rethrow_exception(thrown);
  co_return result;
}

}  // namespace server
