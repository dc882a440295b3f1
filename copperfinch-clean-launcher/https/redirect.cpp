#include "redirect.hpp"

#include "url.hpp"

namespace https {
namespace {

bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool keepsMethodAndBody(unsigned status) { return status == 307 || status == 308; }

}  // namespace

Hop nextHop(const Request& sent, unsigned status, std::optional<std::string_view> location, int requestNumber) {
  if (!isRedirect(status) || !location || location->empty()) return {Hop::finalReply, {}};
  if (requestNumber >= kMaxRequests) return {};
  std::optional<Url> from = parseUrl(sent.url);
  std::optional<Url> to = from ? resolveReference(*from, *location) : std::nullopt;
  if (!to) return {};
  Hop hop{Hop::follow, sent};
  hop.next.url = formatUrl(*to);
  if (!keepsMethodAndBody(status)) {
    if (sent.method != "GET" && sent.method != "HEAD") hop.next.method = "GET";
    hop.next.body.clear();
  }
  if (from->scheme == "https" && to->scheme == "http") {
    removeHeader(hop.next.headers, "Referer");
  } else {
    setHeader(hop.next.headers, "Referer", formatUrl(*from));
  }
  return hop;
}

}  // namespace https
