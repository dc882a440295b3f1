#pragma once
// The local HTTP/1.1 server: a listening socket on 127.0.0.1, one task per
// connection, a time limit for each request header, and a handler for the rest.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "handler.hpp"

namespace server {

struct LocalServer {
  Router handler;  // the route table (routes.hpp)
  // A request header must be complete this long after it began to be read.
  std::chrono::steady_clock::duration headerTimeLimit = std::chrono::seconds(10);
};

// A listening socket together with the context its connections run on.
struct Listener {
  std::unique_ptr<boost::asio::io_context> context;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
};

// Opens a listening socket on 127.0.0.1:port; nothing on any failure.
std::optional<Listener> listenOnLoopback(std::uint16_t port);

// Serving in the background. `ended` becomes ready once serving has ended and
// the task's `whenEnded` has returned.
class WorkPool;
struct ServeTask {
  std::unique_ptr<boost::asio::io_context> context;
  // Declared after the context: its threads use the context, so they are joined
  // while it still exists.
  std::unique_ptr<WorkPool> pool;
  std::thread serving;  // runs the context: every connection, never a drive's wait
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::shared_future<void> ended;

  ServeTask();
  ServeTask(ServeTask&&) noexcept;
  ServeTask& operator=(ServeTask&&) noexcept;
  ~ServeTask();
};

// Serves until accepting fails for good, then calls `whenEnded` (if given) on
// the serving thread: what ending means to the program is its caller's to say.
ServeTask startServeTask(LocalServer server, Listener listener, std::function<void()> whenEnded);

// Closes the listening socket, which ends serving, and returns once it is closed:
// no connection is accepted afterwards. Safe from any thread but the serving one.
void closeListeningSocket(ServeTask& task);

// Stops every connection and joins the threads; for the end of the process.
void stopServeTask(ServeTask& task);

}  // namespace server
