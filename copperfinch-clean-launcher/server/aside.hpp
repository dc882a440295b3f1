#pragma once
// Where the server runs work that would hold up the serving thread: file-system
// and registry calls, which can wait seconds on a slow or virtual drive or a
// virus scanner, and work of much CPU. A bounded pool of threads; a coroutine
// hands work over and is resumed on its own executor when it is done.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <type_traits>

namespace server {

struct Aside {
  explicit Aside(std::size_t threads) : pool(threads) {}
  boost::asio::thread_pool pool;
};

// Runs `work` on `aside`'s threads (in place when there is no aside) and gives
// its result back on the caller's executor. What `work` throws is thrown here.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> runOn(Aside* aside, Work work) {
  namespace asio = boost::asio;
  using Result = std::invoke_result_t<Work&>;
  if (!aside) co_return work();
  auto start = [aside](auto handler, Work work) {
    // Tracked, so that the serving context does not run out of work meanwhile.
    auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::post(aside->pool, [handler = std::move(handler), work = std::move(work), home]() mutable {
      std::exception_ptr thrown;
      Result result{};
      try {
        result = work();
      } catch (...) {
        thrown = std::current_exception();
      }
      asio::post(home, [handler = std::move(handler), thrown, result = std::move(result)]() mutable {
        std::move(handler)(thrown, std::move(result));
      });
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Result)>(
      start, asio::use_awaitable, std::move(work));
}

}  // namespace server
