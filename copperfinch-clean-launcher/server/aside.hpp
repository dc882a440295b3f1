#pragma once
// Where the server runs work of much CPU, which would hold up the serving
// thread: a bounded pool of threads; a coroutine hands work over and is resumed
// on its own executor when it is done. (File-system work runs inline, in a
// blocking region: serving_threads.hpp.)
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

#include "platform/thread_priority.hpp"

namespace server {

// Work of much CPU (a large form) runs on a pool of its own, as many threads as
// there are processors, below the serving threads' priority.
struct Aside {
  explicit Aside(std::size_t processorThreads) : processor(processorThreads) {}
  boost::asio::thread_pool processor;
  void stop() {
    processor.stop();
    processor.join();
  }
};

// The serving thread answers the health route and the files at hand while these
// threads work: they give way to it when the processors are all busy.
inline void givePrecedenceToServing() {
  thread_local bool lowered = false;
  if (!lowered) platform::lowerThreadPriority();
  lowered = true;
}

// Runs `work` on `pool`'s threads (in place when there is no pool) and gives its
// result back on the caller's executor. What `work` throws is thrown here.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> runOn(boost::asio::thread_pool* pool, Work work) {
  namespace asio = boost::asio;
  using Result = std::invoke_result_t<Work&>;
  if (!pool) co_return work();
  auto start = [pool](auto handler, Work work) {
    // Tracked, so that the serving context does not run out of work meanwhile.
    auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::post(*pool, [handler = std::move(handler), work = std::move(work), home]() mutable {
      givePrecedenceToServing();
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
