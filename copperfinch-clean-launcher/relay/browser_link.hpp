#pragma once
// The browser's side of a relayed request: reading its form, noticing when it
// goes away, and closing its connection politely.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "form.hpp"
#include "server/exchange.hpp"

namespace relay {

// The request's form by the local server's rules: the query is parsed strictly
// as well, though only the body's fields are returned; `form` is nothing on any
// error. A body that cannot be read whole (too long, malformed, cut off) ends
// the connection after the reply; one read whole leaves it to carry the next.
struct FormRead {
  std::optional<Form> form;
  bool bodyUnread = false;  // request bytes may still be on their way
};
// `contentType` is the first "Content-Type" value, nothing without the header.
boost::asio::awaitable<FormRead> readBodyForm(server::Exchange& exchange,
                                              std::optional<std::string> contentType);

// Watches the browser's connection beside a relay and calls `onGone` (on the
// connection's executor) if the browser closes it first. While watching it drops
// whatever arrives if the connection is to be closed anyway; otherwise the first
// bytes of a next request end the watch, as they are the server's to read.
struct WatchState;
struct BrowserWatch {
  std::shared_ptr<WatchState> state;
};
BrowserWatch watchBrowser(server::Exchange& exchange, std::function<void()> onGone);
// Ends the watch; `onGone` is not called after this.
void stopWatching(BrowserWatch& watch, server::Exchange& exchange);

}  // namespace relay
