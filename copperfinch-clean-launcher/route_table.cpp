/*
 * Builds the local server's route table, pairing each path with its handler, and wraps it as one
 * router. The handlers get the web root or the health key here, so the server needs to know
 * neither.
 */
#include "route_table.hpp"

#include <memory>

#include "files/file_routes.hpp"
#include "health.hpp"
#include "relay/relay_routes.hpp"

namespace route_table {

std::vector<server::Route> rows(const std::string& webRoot, const health::Key& key) {
  std::vector<server::Route> routes = {
      {"/__copperfinch_health", health::healthRoute(key)},
      {"/__internet_check", server::coroutineHandler(relay::internetCheck)},
      {"/auth-gateway.php", server::coroutineHandler(relay::forwardAuth)},
      {"/wordmap.php", files::wordMapHandler(webRoot)},
      {"/index.php", files::startPageHandler(webRoot)},
  };
  // The static files learn the other rows' paths from the rows themselves.
  std::vector<std::string> exactPaths;
  for (const server::Route& route : routes) exactPaths.emplace_back(route.path);
  // Added after the loop, so "/" itself is not among the five exact paths handed to the static
  // file handler.
  routes.push_back({"/", files::staticFileHandler(webRoot, std::move(exactPaths))});
  return routes;
}

server::Router serverHandler(const std::string& webRoot, const health::Key& key) {
  return server::tableHandler(rows(webRoot, key));
}

}  // namespace route_table
