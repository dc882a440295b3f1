#pragma once
// What the client does with a reply that may be a redirect.
#include <optional>
#include <string_view>

#include "request.hpp"

namespace https {

inline constexpr int kMaxRequests = 10;

struct Hop {
  enum Kind { finalReply, follow, failure } kind = failure;
  Request next;  // for follow
  bool keepsBody = false;  // for follow: the next request sends the same body
};

// `sent` was request number `requestNumber` (from 1) of the exchange and was
// answered with `status` and its first "Location", if any. 301, 302 and 303 turn
// anything but GET and HEAD into a GET without body; 307 and 308 send the same
// request again. The next request carries the same headers and, unless it leaves
// https for http, "Referer" naming `sent`. A redirect without a usable
// "Location" value is the final reply; one that cannot be resolved, or one in
// reply to the tenth request, fails the exchange.
Hop nextHop(const Request& sent, unsigned status, std::optional<std::string_view> location, int requestNumber);

}  // namespace https
