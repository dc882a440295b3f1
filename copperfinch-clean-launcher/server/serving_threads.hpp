#pragma once
// The threads that run the serving context. One of them, the leader, runs it at a
// time, so connections are served in order and the handlers' state has one owner.
// File-system work runs inline, where a file at hand costs nothing more; but a
// call held by a slow drive (or a long listing) must not hold every connection.
// Such work is marked as a blocking region; when the leader has been in one for
// a while, a watchdog makes a resting thread the leader, which goes on serving
// the others. The held thread finishes its step of its own connection and rests.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace server {

struct ServingThreads {
  ServingThreads(boost::asio::io_context& context, std::size_t count) : context(context), busySince(count) {}
  boost::asio::io_context& context;
  std::atomic<std::size_t> leader{0};
  std::atomic<bool> stopping{false};
  // Per thread: when it entered its blocking region, 0 outside one.
  std::vector<std::atomic<std::int64_t>> busySince;
  // How many threads are inside a blocking region; the watchdog sleeps while
  // there are none, so a server at rest wakes nobody.
  std::atomic<std::uint32_t> inRegions{0};
  std::vector<std::thread> threads;
  std::thread watchdog;
};

// Starts `threads` threads for `context` (the first one leading) and the watchdog.
std::unique_ptr<ServingThreads> startServingThreads(boost::asio::io_context& context, std::size_t threads);

// Wakes every thread once the context has stopped, and joins them.
void joinServingThreads(ServingThreads& threads);

// Marks the calling serving thread as inside work that may block, for as long as
// it lives. Nothing on any other thread.
class BlockingRegion {
 public:
  BlockingRegion();
  ~BlockingRegion();
  BlockingRegion(const BlockingRegion&) = delete;
  BlockingRegion& operator=(const BlockingRegion&) = delete;

 private:
  ServingThreads* threads_;
  std::atomic<std::int64_t>* since_;
};

}  // namespace server
