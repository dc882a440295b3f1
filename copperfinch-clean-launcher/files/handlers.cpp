#include "handlers.hpp"

#include "file_responder.hpp"

namespace files {
namespace {

namespace asio = boost::asio;
namespace http = server::http;

asio::awaitable<void> serveStartPage(server::Exchange& exchange, std::string webRoot) {
  co_await respondWithFile(exchange, server::Reply(), std::move(webRoot), "/index.html", ResponderMode::singleFile);
}

// The word map's type is fixed whatever the extension says, and the browser must
// not keep it: the data changes with each install.
asio::awaitable<void> serveWordMap(server::Exchange& exchange, std::string webRoot) {
  server::Reply reply;
  reply.set(http::field::content_type, "application/json; charset=utf-8");
  reply.set(http::field::cache_control, "no-store");
  co_await respondWithFile(exchange, std::move(reply), std::move(webRoot), "/data/wordmap.json",
                           ResponderMode::singleFile);
}

asio::awaitable<void> serveStaticFile(server::Exchange& exchange, std::string webRoot) {
  co_await respondWithFile(exchange, server::Reply(), std::move(webRoot), exchange.path, ResponderMode::mounted);
}

}  // namespace

server::Handler startPageHandler(std::string webRoot) {
  return [webRoot = std::move(webRoot)](server::Exchange& exchange) { return serveStartPage(exchange, webRoot); };
}

server::Handler wordMapHandler(std::string webRoot) {
  return [webRoot = std::move(webRoot)](server::Exchange& exchange) { return serveWordMap(exchange, webRoot); };
}

server::Handler staticFileHandler(std::string webRoot) {
  return [webRoot = std::move(webRoot)](server::Exchange& exchange) { return serveStaticFile(exchange, webRoot); };
}

}  // namespace files
