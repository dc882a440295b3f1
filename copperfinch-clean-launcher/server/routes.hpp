#pragma once
// Routing for the local server: matching a request's path against a table of
// rows that the launcher gives, and dispatching to the row's handler.
#include <string>
#include <string_view>
#include <vector>

#include "handler.hpp"

namespace server {

// One row: an exact path, or "/" for every path no other row takes.
struct Route {
  std::string_view path;
  Handler handler;
};

// The request target split up: path percent-decoded, query kept raw. `valid` is
// false for a target that is neither a path nor an absolute http URL, or whose
// path has a malformed escape.
struct Target {
  bool valid = false;
  std::string path;
  std::string rawQuery;
  std::string authority;  // only for an absolute URL target
};
Target parseTarget(std::string_view target);

// True for a Host naming this server itself: 127.0.0.1, localhost or [::1] in
// any letter case, with or without a port, and for no Host at all.
bool isAllowedHost(std::string_view host);

// Runs of slashes become one, "." goes, ".." removes the element before it; a
// trailing slash stays.
std::string normaliseRequestPath(std::string_view path);

// What the table does with a request, before any handler runs.
struct RouteDecision {
  // tooLong: a redirect whose location would not fit in a header field
  enum Kind { badRequest, misdirected, redirect, tooLong, route } kind = badRequest;
  std::string location;  // for redirect
  size_t routeIndex = 0;  // for route
  std::string path;       // normalised, for route
  std::string rawQuery;
};
RouteDecision decideRoute(const std::vector<Route>& routes, std::string_view target,
                          std::string_view host, bool hasHost);

// Routes one exchange through a table: the row's handler, with the exchange's
// path and query set, or the table's own answer (400, 421, 301, 414).
Routed route(const std::vector<Route>& routes, Exchange& exchange);

// A table given as the server's one handler; the table is kept with it.
Router tableHandler(std::vector<Route> routes);

}  // namespace server
