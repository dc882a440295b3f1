#pragma once
// The one form in which handlers report errors: plain text, the message and a
// line feed, "nosniff", other headers already set on the reply kept.
#include <string_view>

#include "exchange.hpp"

namespace server {

// One error a handler may answer with: its status and the whole message. The
// routes keep tables of them (files/file_errors.hpp, relay/failures.hpp).
struct LocalError {
  unsigned status = 500;
  std::string_view message;
};

void makeLocalError(Reply& reply, unsigned status, std::string_view message);
void makeLocalError(Reply& reply, const LocalError& error);

}  // namespace server
