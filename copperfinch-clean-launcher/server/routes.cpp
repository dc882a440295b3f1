#include "routes.hpp"

#include <memory>

#include "http_text/ascii_case.hpp"
#include "http_text/host_port.hpp"
#include "http_text/percent.hpp"
#include "local_error.hpp"
#include "paths.hpp"
#include "url_text.hpp"

namespace server {
namespace {

size_t findRoute(const std::vector<Route>& routes, std::string_view path) {
  size_t fallback = routes.size();
  for (size_t i = 0; i < routes.size(); ++i) {
    if (routes[i].path == path) return i;
    if (routes[i].path == "/") fallback = i;
  }
  return fallback;
}

Answer localError(unsigned status, std::string_view text) {
  Answer answer;
  makeLocalError(answer.reply, status, text);
  return answer;
}

Answer permanentRedirect(std::string_view location) {
  Answer answer;
  answer.reply.result(http::status::moved_permanently);
  answer.reply.set(http::field::location, location);
  return answer;
}

}  // namespace

Target parseTarget(std::string_view target) {
  Target out;
  constexpr std::string_view kScheme = "http://";
  if (http_text::startsWithIgnoringCase(target, kScheme)) {
    std::string_view rest = target.substr(kScheme.size());
    size_t pathStart = rest.find_first_of("/?");
    out.authority = std::string(rest.substr(0, pathStart));
    target = pathStart == std::string_view::npos ? std::string_view("/") : rest.substr(pathStart);
    if (!target.empty() && target[0] == '?') out.rawQuery = std::string(target.substr(1)), target = "/";
  }
  if (target.empty() || target[0] != '/') return out;
  size_t question = target.find('?');
  if (question != std::string_view::npos) {
    out.rawQuery = std::string(target.substr(question + 1));
    target = target.substr(0, question);
  }
  std::optional<std::string> decoded = http_text::percentDecode(target);
  if (!decoded) return out;
  out.path = std::move(*decoded);
  out.valid = true;
  return out;
}

bool isAllowedHost(std::string_view host) {
  if (host.empty()) return true;
  std::optional<http_text::HostAndPort> split = http_text::splitHostPort(host);
  if (!split) return false;
  std::string_view name = split->host;
  return name == "127.0.0.1" || http_text::equalsIgnoringCase(name, "localhost") || name == "[::1]";
}

std::string normaliseRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path[0] == '/' ? std::string(path) : "/" + std::string(path);
  std::string clean = paths::normalise(rooted, '/');
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

RouteDecision decideRoute(const std::vector<Route>& routes, std::string_view target,
                          std::string_view host, bool hasHost) {
  RouteDecision decision;
  Target parsed = parseTarget(target);
  if (!parsed.valid) return decision;
  if (!isAllowedHost(parsed.authority.empty() ? (hasHost ? host : "") : parsed.authority)) {
    decision.kind = RouteDecision::misdirected;
    return decision;
  }
  decision.rawQuery = parsed.rawQuery;
  decision.path = normaliseRequestPath(parsed.path);
  if (decision.path != parsed.path) {
    std::optional<std::string> location = redirectLocation(decision.path, parsed.rawQuery);
    decision.kind = location ? RouteDecision::redirect : RouteDecision::tooLong;
    if (location) decision.location = std::move(*location);
    return decision;
  }
  decision.kind = RouteDecision::route;
  decision.routeIndex = findRoute(routes, decision.path);
  return decision;
}

Routed route(const std::vector<Route>& routes, Exchange& exchange) {
  const auto& request = exchange.request();
  auto host = request.find(http::field::host);
  RouteDecision decision = decideRoute(
      routes, std::string_view(request.target().data(), request.target().size()),
      host == request.end() ? std::string_view() : std::string_view(host->value().data(), host->value().size()),
      host != request.end());
  switch (decision.kind) {
    case RouteDecision::badRequest:
      endAfterReply(exchange);
      return {nullptr, localError(400, "400 Bad Request")};
    case RouteDecision::misdirected:
      return {nullptr, localError(421, "misdirected_request")};
    case RouteDecision::redirect:
      return {nullptr, permanentRedirect(decision.location)};
    case RouteDecision::tooLong:
      return {nullptr, localError(414, "414 URI Too Long")};
    case RouteDecision::route:
      break;
  }
  // Only a table without a "/" row leaves a path unmatched.
  if (decision.routeIndex == routes.size()) return {nullptr, localError(404, "404 page not found")};
  exchange.path = std::move(decision.path);
  exchange.rawQuery = std::move(decision.rawQuery);
  return {&routes[decision.routeIndex].handler, {}};
}

Router tableHandler(std::vector<Route> routes) {
  auto table = std::make_shared<const std::vector<Route>>(std::move(routes));
  return [table](Exchange& exchange) { return route(*table, exchange); };
}

}  // namespace server
