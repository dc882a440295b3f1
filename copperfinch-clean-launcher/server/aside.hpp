#pragma once
// Where the server runs work that would hold up the serving thread: file work on
// the file workers (file_workers.hpp), work of much CPU on a bounded pool. A
// coroutine hands work over and is resumed on its own executor when it is done.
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

#include "file_workers.hpp"
#include "platform/thread_priority.hpp"

namespace server {

// Work of much CPU (a large form) runs on a pool of its own, as many threads as
// there are processors, below the serving thread's priority; work that may wait
// on a drive runs on the file workers.
struct Aside {
  Aside(std::size_t processorThreads, std::size_t fileWorkers) : processor(processorThreads), files(fileWorkers) {}
  boost::asio::thread_pool processor;
  FileWorkers files;
  void stop() {
    files.stop();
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

// Runs `work` through `post`, which runs what it is given on another thread, and
// gives its result back on the caller's executor. What `work` throws is thrown
// here.
template <class Post, class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> runThrough(Post post, Work work) {
  namespace asio = boost::asio;
  using Result = std::invoke_result_t<Work&>;
  auto start = [post](auto handler, Work work) {
    // Tracked, so that the serving context does not run out of work meanwhile.
    auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    post([handler = std::move(handler), work = std::move(work), home]() mutable {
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

// Runs `work` on the pool's threads, in place when there is no pool.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> runOnProcessors(Aside* aside, Work work) {
  if (!aside) co_return work();
  auto post = [pool = &aside->processor](auto job) {
    boost::asio::post(*pool, [job = std::move(job)]() mutable {
      givePrecedenceToServing();
      job();
    });
  };
  co_return co_await runThrough(post, std::move(work));
}

// Runs `work` on the file workers, in place when there are none.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> runOnFileWorkers(Aside* aside, Work work) {
  if (!aside) co_return work();
  auto post = [files = &aside->files](auto job) { files->post(Job(std::move(job))); };
  co_return co_await runThrough(post, std::move(work));
}

}  // namespace server
