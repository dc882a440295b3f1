#include "file_routes.hpp"

#include "file_responder.hpp"

namespace files {

namespace http = server::http;

// Each handler hands back the responder's answer itself rather than awaiting it
// in a coroutine of its own. The web root lives in the handler, which the route
// table keeps for as long as the server runs.

server::Handler startPageHandler(std::string webRoot) {
  return [webRoot = std::move(webRoot)](server::Exchange& exchange) {
    return respondWithFile(exchange, server::Reply(), webRoot, "/index.html", ResponderMode::singleFile);
  };
}

// The word map's type is fixed whatever the extension says, and the browser must
// not keep it: the data changes with each install.
server::Handler wordMapHandler(std::string webRoot) {
  return [webRoot = std::move(webRoot)](server::Exchange& exchange) {
    server::Reply reply;
    reply.set(http::field::content_type, "application/json; charset=utf-8");
    reply.set(http::field::cache_control, "no-store");
    return respondWithFile(exchange, std::move(reply), webRoot, "/data/wordmap.json", ResponderMode::singleFile);
  };
}

server::Handler staticFileHandler(std::string webRoot, std::vector<std::string> routePaths) {
  return [webRoot = std::move(webRoot), routePaths = std::move(routePaths)](server::Exchange& exchange) {
    return respondWithFile(exchange, server::Reply(), webRoot, exchange.path, ResponderMode::mounted, routePaths);
  };
}

}  // namespace files
