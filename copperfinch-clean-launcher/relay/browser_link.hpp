#pragma once
// The browser's side of a relayed request: reading its form.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "form.hpp"
#include "server/exchange.hpp"

namespace relay {

// The request's form by the local server's rules, as the body to send on: its
// fields sorted by encodeSorted. The query is parsed strictly as well, though
// only the body's fields are sent; `sortedBody` is nothing on any error. A body
// that cannot be read whole (too long, malformed, cut off) ends the connection
// after the reply; one read whole leaves it to carry the next. The form is parsed
// and encoded on the work pool, so that other connections go on meanwhile, and
// `alongside` (when given) runs there in the same visit.
struct FormRead {
  std::optional<std::string> sortedBody;
  bool bodyUnread = false;  // request bytes may still be on their way
};
// `contentType` is the first "Content-Type" value, nothing without the header.
boost::asio::awaitable<FormRead> readBodyForm(server::Exchange& exchange, std::optional<std::string> contentType,
                                              std::function<void()> alongside = nullptr);

}  // namespace relay
