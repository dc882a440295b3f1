#pragma once
// The one form in which handlers report errors: plain text, the message and a
// line feed, "nosniff", other headers already set on the reply kept.
#include <string_view>

#include "exchange.hpp"

namespace server {

void makeLocalError(Reply& reply, unsigned status, std::string_view message);

}  // namespace server
