#include "file_routes.hpp"

#include <memory>

#include "file_responder.hpp"

namespace files {

namespace http = server::http;

namespace {

// How a route answers from the web root, given the headers it sets itself.
struct FileRoute {
  std::string_view name;  // the file, or empty for the request's own path
  ResponderMode mode;
  std::vector<std::string> routePaths;
  server::Reply (*headers)();
};

server::Reply noHeaders() { return {}; }

// The word map's type is fixed whatever the extension says, and the browser must
// not keep it: the data changes with each install.
server::Reply wordMapHeaders() {
  server::Reply reply;
  reply.set(http::field::content_type, "application/json; charset=utf-8");
  reply.set(http::field::cache_control, "no-store");
  return reply;
}

// Every file route may wait on a drive, so it runs on the pool; first at hand,
// where the system can promise that nothing waits. The route table keeps the
// handler, and with it the web root, for as long as the server runs.
server::Handler fileHandler(std::string webRoot, FileRoute route) {
  struct Served {
    WebRoot root;
    FileRoute route;
    std::string_view nameOf(const server::Exchange& exchange) const {
      return route.name.empty() ? std::string_view(exchange.path) : route.name;
    }
  };
  auto served = std::make_shared<const Served>(Served{openWebRoot(std::move(webRoot)), std::move(route)});
  return server::poolHandler(
      [served](const server::Exchange& exchange) {
        const FileRoute& route = served->route;
        return respondWithFile(exchange.request(), exchange.rawQuery, route.headers(), served->root.path,
                               served->nameOf(exchange), route.mode, route.routePaths);
      },
      [served](const server::Exchange& exchange) {
        const FileRoute& route = served->route;
        return respondAtHand(exchange.request(), exchange.rawQuery, route.headers(), served->root,
                             served->nameOf(exchange), route.mode, route.routePaths);
      });
}

}  // namespace

server::Handler startPageHandler(std::string webRoot) {
  return fileHandler(std::move(webRoot), {"/index.html", ResponderMode::singleFile, {}, noHeaders});
}

server::Handler wordMapHandler(std::string webRoot) {
  return fileHandler(std::move(webRoot), {"/data/wordmap.json", ResponderMode::singleFile, {}, wordMapHeaders});
}

server::Handler staticFileHandler(std::string webRoot, std::vector<std::string> routePaths) {
  return fileHandler(std::move(webRoot), {"", ResponderMode::mounted, std::move(routePaths), noHeaders});
}

}  // namespace files
