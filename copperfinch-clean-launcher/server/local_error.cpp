#include "local_error.hpp"

namespace server {

void makeLocalError(Reply& reply, unsigned status, std::string_view message) {
  reply.erase(http::field::content_length);
  reply.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.result(status);
  reply.body().assign(message);
  reply.body() += '\n';
}

void makeLocalError(Reply& reply, const LocalError& error) { makeLocalError(reply, error.status, error.message); }

}  // namespace server
