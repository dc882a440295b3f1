#pragma once
// The two relay routes of the local server.
#include <boost/asio/awaitable.hpp>

#include "server/answer.hpp"

namespace relay {

// "/__internet_check": GET or POST; "online" when the account service answers
// a one-byte probe at all within 8 s, else 503 "internet_required".
boost::asio::awaitable<server::Answer> internetCheck(server::Exchange& exchange);

// "/auth-gateway.php": POST with the query parameter "action"; the body form is
// sent on to the action's address and the service's reply handed back.
boost::asio::awaitable<server::Answer> forwardAuth(server::Exchange& exchange);

}  // namespace relay
