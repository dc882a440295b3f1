#include "file_routes.hpp"

#include "file_responder.hpp"

namespace files {

namespace http = server::http;

// The web root lives in the handler, which the route table keeps for as long as
// the server runs. Every one touches the file system: heavy work.

server::Handler startPageHandler(std::string webRoot) {
  return server::plainHandler(
      [webRoot = std::move(webRoot)](const server::Exchange& exchange) {
        return respondWithFile(exchange.request(), exchange.rawQuery, server::Reply(), webRoot, "/index.html",
                               ResponderMode::singleFile);
      },
      server::Work::heavy);
}

// The word map's type is fixed whatever the extension says, and the browser must
// not keep it: the data changes with each install.
server::Handler wordMapHandler(std::string webRoot) {
  return server::plainHandler(
      [webRoot = std::move(webRoot)](const server::Exchange& exchange) {
        server::Reply reply;
        reply.set(http::field::content_type, "application/json; charset=utf-8");
        reply.set(http::field::cache_control, "no-store");
        return respondWithFile(exchange.request(), exchange.rawQuery, std::move(reply), webRoot,
                               "/data/wordmap.json", ResponderMode::singleFile);
      },
      server::Work::heavy);
}

server::Handler staticFileHandler(std::string webRoot, std::vector<std::string> routePaths) {
  return server::plainHandler(
      [webRoot = std::move(webRoot), routePaths = std::move(routePaths)](const server::Exchange& exchange) {
        return respondWithFile(exchange.request(), exchange.rawQuery, server::Reply(), webRoot, exchange.path,
                               ResponderMode::mounted, routePaths);
      },
      server::Work::heavy);
}

}  // namespace files
