#include "account_service.hpp"

#include "http_text/url.hpp"

#ifndef COPPERFINCH_ACCOUNT_ORIGIN
#error "COPPERFINCH_ACCOUNT_ORIGIN must name the account service, e.g. https://accounts.example"
#endif

namespace relay {

std::string_view accountOrigin() { return COPPERFINCH_ACCOUNT_ORIGIN; }

https::Request probeRequest(std::string_view origin) {
  https::Request request{"GET", std::string(origin) + "/", {}, {}};
  https::setHeader(request.headers, "Range", "bytes=0-0");
  return request;
}

std::optional<https::Request> upstreamRequest(std::string_view origin, std::string_view path, std::string body) {
  std::string url = std::string(origin) + std::string(path);
  std::optional<http_text::Url> parsed = http_text::parseUrl(url);
  if (!parsed || parsed->scheme != "https") return std::nullopt;
  https::Request request{"POST", std::move(url), {}, std::move(body)};
  https::setHeader(request.headers, "Content-Type", "application/x-www-form-urlencoded");
  https::setHeader(request.headers, "User-Agent", std::string(kUserAgent));
  return request;
}

}  // namespace relay
