/*
 * Decides whether a reply is handed over, followed by another request or ends the exchange in
 * failure. The next request starts as a copy of the one sent, and only its URL, method, body and
 * "Referer" are then adjusted.
 */
#include "redirect.hpp"

#include "http_text/status.hpp"
#include "http_text/url.hpp"

namespace https {
namespace {

bool keepsMethodAndBody(unsigned status) { return status == 307 || status == 308; }

}  // namespace

Hop nextHop(const Request& sent, unsigned status, std::optional<std::string_view> location, int requestNumber) {
  if (!http_text::isRedirectStatus(status) || !location || location->empty()) return {Hop::finalReply, {}};
  // An empty Hop has the kind failure, so a redirect answering request 10 fails, while one
  // answering request 9 can still be followed.
  if (requestNumber >= kMaxRequests) return {};
  std::optional<http_text::Url> from = http_text::parseUrl(sent.url);
  std::optional<http_text::Url> to = from ? http_text::resolveReference(*from, *location) : std::nullopt;
  if (!to) return {};
  Hop hop{Hop::follow, sent, keepsMethodAndBody(status)};
  hop.next.url = http_text::formatUrl(*to);
  if (!hop.keepsBody) {
    if (sent.method != "GET" && sent.method != "HEAD") hop.next.method = "GET";
    hop.next.body.clear();
  }
  if (from->scheme == "https" && to->scheme == "http") {
    removeHeader(hop.next.headers, "Referer");
  } else {
    setHeader(hop.next.headers, "Referer", http_text::formatUrl(*from));
  }
  return hop;
}

}  // namespace https
