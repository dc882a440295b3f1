#pragma once
// Noticing that the browser has left while the server waits on something else
// (the relay's service). Only the server's own files include this.
#include <functional>
#include <memory>

#include "connection.hpp"

namespace server {

// Watches the connection and, if the browser closes it first, marks it to end
// and calls `onGone` (on the serving thread). While watching it drops whatever
// arrives if the connection is to end anyway; otherwise the first bytes of a
// next request end the watch, as they are the server's to read.
struct WatchState;
struct BrowserWatch {
  std::shared_ptr<WatchState> state;
};
BrowserWatch watchBrowser(Connection& connection, std::function<void()> onGone);

// Ends the watch; `onGone` is not called after this.
void stopWatching(BrowserWatch& watch, Connection& connection);

}  // namespace server
